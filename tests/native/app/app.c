/* A Palm OS application as the debugger meets it: linked at 0 as a big-endian ELF file whose
 * .text is looked for in emulated memory. The large .bss occupies no file bytes. */
unsigned long app_scratch[1 << 18];
unsigned long app_steps;

unsigned long app_step(unsigned long value) {
    unsigned long i;
    for (i = 0; i < 7; ++i) value = value * 5 + (value >> 3) + i;
    app_scratch[value & 0xFF] = value;
    return value;
}

void _start(void) {
    for (;;) app_steps = app_step(app_steps);
}
