// The 68000 instruction encodings, written close to the programmer's reference manual, and the
// decoder that reads an opcode against them. The same constexpr decoder specialises the opcode
// handlers at compile time and builds the dispatch table at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace m68k {

// Addressing modes of the decoder.
enum Mode : uint8_t {
    // Values 0 to 6 equal the 3-bit mode field of an effective address and 7 to 11 follow the
    // register values 0 to 4 of mode 7, which lets ModeOfFields and ModeOfKeyword produce modes by
    // plain casts.
    Dreg = 0, Areg = 1, Aind = 2, Aipi = 3, Apdi = 4, Ad16 = 5, Ad8r = 6,
    absw = 7, absl = 8, PC16 = 9, PC8r = 10, Immd = 11,
    // A pattern's #0, #1 and #2 produce these; #z produces Immd, whose length follows the size.
    imm0 = 12, imm1 = 13, imm2 = 14,  // operands of no, one and two extension words
    immi = 15,                        // an immediate held in the opcode itself
    // kNoMode fills an operand the pattern does not have; kInvalidMode stands for mode 7 with
    // register 5 to 7 and for an unknown keyword.
    kNoMode = 16, kInvalidMode = 17,
};

// The values equal the two-bit z field, so DecodeWith casts it directly; z = 3 never gets there
// because SkippedAssignment drops it.
enum Size : uint8_t { kByte = 0, kWord = 1, kLong = 2 };

// Field codes of the variable bits of an encoding.
enum Field : uint8_t {
    // Each code indexes the arrays of FieldValues, which kFieldCount sizes, and FieldOfLetter maps
    // each encoding letter to one.
    kFieldNone = 0,
    kField_c = 2,   // condition of DBcc, Scc, TRAPcc
    kField_C = 3,   // condition of Bcc
    kField_f = 4,   // shift direction: 0 right, 1 left
    kField_i = 5,   // 8-bit immediate of MOVEQ
    kField_I = 6,   // 8-bit displacement of Bcc.B and BSR.B
    kField_j = 7,   // 3-bit quick value, 0 stands for 8
    kField_J = 8,   // TRAP vector
    kField_k = 9,   // breakpoint number
    kField_K = 10,  // 6-bit floating-point condition
    // s and S are the mode and register of a source effective address, d and D those of a
    // destination; ParseOperand reads the mode from the lower-case letter and the register from
    // the upper-case one.
    kField_s = 11, kField_S = 12, kField_d = 13, kField_D = 14,
    // r and R are register numbers; z is the two-bit operand size.
    kField_r = 15, kField_R = 16, kField_z = 17,
    kFieldCount = 18,
};

// How an operand's value sits in the opcode, for grouping opcodes under one representative.
enum FieldKind : uint8_t {
    // ParseOperand sets the kind: kKindRegister for register fields, the others for immediates
    // held in the opcode, one per field letter.
    kKindNone = 0, kKindRegister, kKind8Bit, kKindQuick, kKindTrap, kKindBreakpoint, kKind6Bit,
};

// The mnemonics, in the order their identifiers are numbered.
enum Mnemonic : uint8_t {
    // Each enumerator must sit at the same index as its text in kMnemonicNames, because DecodeWith
    // finds the text there and casts the index to Mnemonic.
    ILLEGAL, OR, CHK, CHK2, AND, EOR, ORSR, ANDSR, EORSR, SUB, SUBA, SUBX, SBCD, ADD, ADDA, ADDX,
    ABCD, NEG, NEGX, NBCD, CLR, NOT, TST, BTST, BCHG, BCLR, BSET, CMP, CMPM, CMPA, MVPRM, MVPMR,
    MOVE, MOVEA, MVSR2, MV2SR, SWAP, EXG, EXT, MVMEL, MVMLE, TRAP, MVR2USP, MVUSP2R, NOP, RESET,
    RTE, RTD, LINK, UNLK, RTS, STOP, TRAPV, RTR, JSR, JMP, BSR, Bcc, LEA, PEA, DBcc, Scc, DIVU,
    DIVS, MULU, MULS, ASR, ASL, LSR, LSL, ROL, ROR, ROXL, ROXR, ASRW, ASLW, LSRW, LSLW, ROLW, RORW,
    ROXLW, ROXRW, MOVE2C, MOVEC2, CAS, CAS2, MULL, DIVL, BFTST, BFEXTU, BFCHG, BFEXTS, BFCLR,
    BFFFO, BFSET, BFINS, PACK, UNPK, TAS, BKPT, CALLM, RTM, TRAPcc, MOVES, FPP, FDBcc, FScc,
    FTRAPcc, FBcc, FSAVE, FRESTORE, MMUOP, kMnemonicCount
};

// Shift mnemonics appear with their direction filled in (ASL, ASR, ROXLW and so on), since
// DecodeWith replaces the pattern's f before looking the name up.
inline constexpr std::string_view kMnemonicNames[kMnemonicCount] = {
    "ILLEGAL", "OR", "CHK", "CHK2", "AND", "EOR", "ORSR", "ANDSR", "EORSR", "SUB", "SUBA", "SUBX",
    "SBCD", "ADD", "ADDA", "ADDX", "ABCD", "NEG", "NEGX", "NBCD", "CLR", "NOT", "TST", "BTST",
    "BCHG", "BCLR", "BSET", "CMP", "CMPM", "CMPA", "MVPRM", "MVPMR", "MOVE", "MOVEA", "MVSR2",
    "MV2SR", "SWAP", "EXG", "EXT", "MVMEL", "MVMLE", "TRAP", "MVR2USP", "MVUSP2R", "NOP", "RESET",
    "RTE", "RTD", "LINK", "UNLK", "RTS", "STOP", "TRAPV", "RTR", "JSR", "JMP", "BSR", "Bcc", "LEA",
    "PEA", "DBcc", "Scc", "DIVU", "DIVS", "MULU", "MULS", "ASR", "ASL", "LSR", "LSL", "ROL", "ROR",
    "ROXL", "ROXR", "ASRW", "ASLW", "LSRW", "LSLW", "ROLW", "RORW", "ROXLW", "ROXRW", "MOVE2C",
    "MOVEC2", "CAS", "CAS2", "MULL", "DIVL", "BFTST", "BFEXTU", "BFCHG", "BFEXTS", "BFCLR",
    "BFFFO", "BFSET", "BFINS", "PACK", "UNPK", "TAS", "BKPT", "CALLM", "RTM", "TRAPcc", "MOVES",
    "FPP", "FDBcc", "FScc", "FTRAPcc", "FBcc", "FSAVE", "FRESTORE", "MMUOP",
};

// One encoding as written: the 16 opcode bits (0, 1 or a field letter, most significant
// first, blanks ignored), the CPU level (0 = 68000, 1 = 68010, 2 = 68020, 3 = FPU, 4 = MMU),
// the privilege level (0 user, 1 privileged from the 68010 on, 2 privileged) and the pattern.
struct InstructionSource {
    std::string_view encoding;
    uint8_t cpuLevel;
    uint8_t privilege;
    // A pattern is a mnemonic, an optional size suffix .B, .W, .L or .z, then up to two operands
    // split by a comma outside brackets, as in "BTST    #1,s[!Areg]".
    std::string_view pattern;
};

// The instruction encodings: every 68000 form as the programmer's reference manual lists it,
// the extra forms this core runs, and the later processors' forms, which decode and run
// nothing. Row order matters only when two rows would claim one opcode.
inline constexpr std::array<InstructionSource, 166> kInstructionSources = {{
    {"0000 0000 0011 1100", 0, 0, "ORSR.B  #1"},
    {"0000 0000 0111 1100", 0, 2, "ORSR.W  #1"},
    {"0000 0zz0 11ss sSSS", 2, 0, "CHK2.z  #1,s[!Dreg,Areg,Aipi,Apdi,Immd]"},
    {"0000 0000 zzdd dDDD", 0, 0, "OR.z    #z,d[!Areg]"},
    {"0000 0010 0011 1100", 0, 0, "ANDSR.B #1"},
    {"0000 0010 0111 1100", 0, 2, "ANDSR.W #1"},
    {"0000 0010 zzdd dDDD", 0, 0, "AND.z   #z,d[!Areg]"},
    {"0000 0100 zzdd dDDD", 0, 0, "SUB.z   #z,d[!Areg]"},
    {"0000 0110 zzdd dDDD", 0, 0, "ADD.z   #z,d[!Areg]"},
    {"0000 0110 11ss sSSS", 2, 0, "CALLM   s[!Dreg,Areg,Aipi,Apdi,Immd]"},
    {"0000 0110 11ss sSSS", 2, 0, "RTM     s[Dreg,Areg]"},
    {"0000 1000 00ss sSSS", 0, 0, "BTST    #1,s[!Areg]"},
    {"0000 1000 01ss sSSS", 0, 0, "BCHG    #1,s[!Areg,Immd]"},
    {"0000 1000 10ss sSSS", 0, 0, "BCLR    #1,s[!Areg,Immd]"},
    {"0000 1000 11ss sSSS", 0, 0, "BSET    #1,s[!Areg,Immd]"},
    {"0000 1010 0011 1100", 0, 0, "EORSR.B #1"},
    {"0000 1010 0111 1100", 0, 2, "EORSR.W #1"},
    {"0000 1010 zzdd dDDD", 0, 0, "EOR.z   #z,d[!Areg]"},
    {"0000 1100 zzss sSSS", 0, 0, "CMP.z   #z,s[!Areg,Immd]"},
    {"0000 1010 11ss sSSS", 2, 0, "CAS.B   #1,s[!Dreg,Areg,Immd,PC8r,PC16]"},
    {"0000 1100 11ss sSSS", 2, 0, "CAS.W   #1,s[!Dreg,Areg,Immd,PC8r,PC16]"},
    {"0000 1100 1111 1100", 2, 0, "CAS2.W  #2"},
    {"0000 1110 zzss sSSS", 2, 2, "MOVES.z #1,s[!Dreg,Areg,Immd,PC8r,PC16]"},
    {"0000 1110 11ss sSSS", 2, 0, "CAS.L   #1,s[!Dreg,Areg,Immd,PC8r,PC16]"},
    {"0000 1110 1111 1100", 2, 0, "CAS2.L  #2"},
    {"0000 rrr1 00dd dDDD", 0, 0, "MVPMR.W d[Areg-Ad16],Dr"},
    {"0000 rrr1 01dd dDDD", 0, 0, "MVPMR.L d[Areg-Ad16],Dr"},
    {"0000 rrr1 10dd dDDD", 0, 0, "MVPRM.W Dr,d[Areg-Ad16]"},
    {"0000 rrr1 11dd dDDD", 0, 0, "MVPRM.L Dr,d[Areg-Ad16]"},
    {"0000 rrr1 00ss sSSS", 0, 0, "BTST    Dr,s[!Areg]"},
    {"0000 rrr1 01ss sSSS", 0, 0, "BCHG    Dr,s[!Areg,Immd]"},
    {"0000 rrr1 10ss sSSS", 0, 0, "BCLR    Dr,s[!Areg,Immd]"},
    {"0000 rrr1 11ss sSSS", 0, 0, "BSET    Dr,s[!Areg,Immd]"},
    {"0001 DDDd ddss sSSS", 0, 0, "MOVE.B  s,d[!Areg]"},
    {"0010 DDDd ddss sSSS", 0, 0, "MOVEA.L s,d[Areg]"},
    {"0010 DDDd ddss sSSS", 0, 0, "MOVE.L  s,d[!Areg]"},
    {"0011 DDDd ddss sSSS", 0, 0, "MOVEA.W s,d[Areg]"},
    {"0011 DDDd ddss sSSS", 0, 0, "MOVE.W  s,d[!Areg]"},
    {"0100 0000 zzdd dDDD", 0, 0, "NEGX.z  d[!Areg]"},
    {"0100 0000 11dd dDDD", 0, 1, "MVSR2.W d[!Areg]"},
    {"0100 0010 zzdd dDDD", 0, 0, "CLR.z   d[!Areg]"},
    {"0100 0010 11dd dDDD", 1, 0, "MVSR2.B d[!Areg]"},
    {"0100 0100 zzdd dDDD", 0, 0, "NEG.z   d[!Areg]"},
    {"0100 0100 11ss sSSS", 0, 0, "MV2SR.B s[!Areg]"},
    {"0100 0110 zzdd dDDD", 0, 0, "NOT.z   d[!Areg]"},
    {"0100 0110 11ss sSSS", 0, 2, "MV2SR.W s[!Areg]"},
    {"0100 1000 0000 1rrr", 2, 0, "LINK.L  Ar,#2"},
    {"0100 1000 00dd dDDD", 0, 0, "NBCD.B  d[!Areg]"},
    {"0100 1000 0100 1kkk", 2, 0, "BKPT    #k"},
    {"0100 1000 01ss sSSS", 0, 0, "SWAP.W  s[Dreg]"},
    {"0100 1000 01ss sSSS", 0, 0, "PEA.L   s[!Dreg,Areg,Aipi,Apdi,Immd]"},
    {"0100 1000 10dd dDDD", 0, 0, "EXT.W   d[Dreg]"},
    {"0100 1000 10dd dDDD", 0, 0, "MVMLE.W #1,d[!Dreg,Areg,Aipi]"},
    {"0100 1000 11dd dDDD", 0, 0, "EXT.L   d[Dreg]"},
    {"0100 1000 11dd dDDD", 0, 0, "MVMLE.L #1,d[!Dreg,Areg,Aipi]"},
    {"0100 1001 11dd dDDD", 0, 0, "EXT.B   d[Dreg]"},
    {"0100 1010 zzss sSSS", 0, 0, "TST.z   s"},
    {"0100 1010 11dd dDDD", 0, 0, "TAS.B   d[!Areg]"},
    {"0100 1010 1111 1100", 0, 0, "ILLEGAL"},
    {"0100 1100 00ss sSSS", 2, 0, "MULL.L  #1,s[!Areg]"},
    {"0100 1100 01ss sSSS", 2, 0, "DIVL.L  #1,s[!Areg]"},
    {"0100 1100 10ss sSSS", 0, 0, "MVMEL.W #1,s[!Dreg,Areg,Apdi,Immd]"},
    {"0100 1100 11ss sSSS", 0, 0, "MVMEL.L #1,s[!Dreg,Areg,Apdi,Immd]"},
    {"0100 1110 0100 JJJJ", 0, 0, "TRAP    #J"},
    {"0100 1110 0101 0rrr", 0, 0, "LINK.W  Ar,#1"},
    {"0100 1110 0101 1rrr", 0, 0, "UNLK.L  Ar"},
    {"0100 1110 0110 0rrr", 0, 2, "MVR2USP.L Ar"},
    {"0100 1110 0110 1rrr", 0, 2, "MVUSP2R.L Ar"},
    {"0100 1110 0111 0000", 0, 2, "RESET"},
    {"0100 1110 0111 0001", 0, 0, "NOP"},
    {"0100 1110 0111 0010", 0, 2, "STOP    #1"},
    {"0100 1110 0111 0011", 0, 2, "RTE"},
    {"0100 1110 0111 0100", 0, 0, "RTD     #1"},
    {"0100 1110 0111 0101", 0, 0, "RTS"},
    {"0100 1110 0111 0110", 0, 0, "TRAPV"},
    {"0100 1110 0111 0111", 0, 0, "RTR"},
    {"0100 1110 0111 1010", 1, 2, "MOVEC2  #1"},
    {"0100 1110 0111 1011", 1, 2, "MOVE2C  #1"},
    {"0100 1110 10ss sSSS", 0, 0, "JSR.L   s[!Dreg,Areg,Aipi,Apdi,Immd]"},
    {"0100 rrr1 00ss sSSS", 0, 0, "CHK.L   s[!Areg],Dr"},
    {"0100 rrr1 10ss sSSS", 0, 0, "CHK.W   s[!Areg],Dr"},
    {"0100 1110 11ss sSSS", 0, 0, "JMP.L   s[!Dreg,Areg,Aipi,Apdi,Immd]"},
    {"0100 rrr1 11ss sSSS", 0, 0, "LEA.L   s[!Dreg,Areg,Aipi,Apdi,Immd],Ar"},
    {"0101 jjj0 zzdd dDDD", 0, 0, "ADDA.z  #j,d[Areg]"},
    {"0101 jjj0 zzdd dDDD", 0, 0, "ADD.z   #j,d[!Areg]"},
    {"0101 jjj1 zzdd dDDD", 0, 0, "SUBA.z  #j,d[Areg]"},
    {"0101 jjj1 zzdd dDDD", 0, 0, "SUB.z   #j,d[!Areg]"},
    {"0101 cccc 1100 1rrr", 0, 0, "DBcc.W  Dr,#1"},
    {"0101 cccc 11dd dDDD", 0, 0, "Scc.B   d[!Areg]"},
    {"0101 cccc 1111 1010", 2, 0, "TRAPcc  #1"},
    {"0101 cccc 1111 1011", 2, 0, "TRAPcc  #2"},
    {"0101 cccc 1111 1100", 2, 0, "TRAPcc"},
    {"0110 0001 0000 0000", 0, 0, "BSR.W   #1"},
    {"0110 0001 IIII IIII", 0, 0, "BSR.B   #i"},
    {"0110 0001 1111 1111", 0, 0, "BSR.L   #2"},
    {"0110 CCCC 0000 0000", 0, 0, "Bcc.W   #1"},
    {"0110 CCCC IIII IIII", 0, 0, "Bcc.B   #i"},
    {"0110 CCCC 1111 1111", 0, 0, "Bcc.L   #2"},
    {"0111 rrr0 iiii iiii", 0, 0, "MOVE.L  #i,Dr"},
    {"1000 rrr0 zzss sSSS", 0, 0, "OR.z    s[!Areg],Dr"},
    {"1000 rrr0 11ss sSSS", 0, 0, "DIVU.W  s[!Areg],Dr"},
    {"1000 rrr1 00dd dDDD", 0, 0, "SBCD.B  d[Dreg],Dr"},
    {"1000 rrr1 00dd dDDD", 0, 0, "SBCD.B  d[Areg-Apdi],Arp"},
    {"1000 rrr1 zzdd dDDD", 0, 0, "OR.z    Dr,d[!Areg,Dreg]"},
    {"1000 rrr1 01dd dDDD", 2, 0, "PACK    d[Dreg],Dr"},
    {"1000 rrr1 01dd dDDD", 2, 0, "PACK    d[Areg-Apdi],Arp"},
    {"1000 rrr1 10dd dDDD", 2, 0, "UNPK    d[Dreg],Dr"},
    {"1000 rrr1 10dd dDDD", 2, 0, "UNPK    d[Areg-Apdi],Arp"},
    {"1000 rrr1 11ss sSSS", 0, 0, "DIVS.W  s[!Areg],Dr"},
    {"1001 rrr0 zzss sSSS", 0, 0, "SUB.z   s,Dr"},
    {"1001 rrr0 11ss sSSS", 0, 0, "SUBA.W  s,Ar"},
    {"1001 rrr1 zzdd dDDD", 0, 0, "SUBX.z  d[Dreg],Dr"},
    {"1001 rrr1 zzdd dDDD", 0, 0, "SUBX.z  d[Areg-Apdi],Arp"},
    {"1001 rrr1 zzdd dDDD", 0, 0, "SUB.z   Dr,d[!Areg,Dreg]"},
    {"1001 rrr1 11ss sSSS", 0, 0, "SUBA.L  s,Ar"},
    {"1011 rrr0 zzss sSSS", 0, 0, "CMP.z   s,Dr"},
    {"1011 rrr0 11ss sSSS", 0, 0, "CMPA.W  s,Ar"},
    {"1011 rrr1 11ss sSSS", 0, 0, "CMPA.L  s,Ar"},
    {"1011 rrr1 zzdd dDDD", 0, 0, "CMPM.z  d[Areg-Aipi],ArP"},
    {"1011 rrr1 zzdd dDDD", 0, 0, "EOR.z   Dr,d[!Areg]"},
    {"1100 rrr0 zzss sSSS", 0, 0, "AND.z   s[!Areg],Dr"},
    {"1100 rrr0 11ss sSSS", 0, 0, "MULU.W  s[!Areg],Dr"},
    {"1100 rrr1 00dd dDDD", 0, 0, "ABCD.B  d[Dreg],Dr"},
    {"1100 rrr1 00dd dDDD", 0, 0, "ABCD.B  d[Areg-Apdi],Arp"},
    {"1100 rrr1 zzdd dDDD", 0, 0, "AND.z   Dr,d[!Areg,Dreg]"},
    {"1100 rrr1 01dd dDDD", 0, 0, "EXG.L   Dr,d[Dreg]"},
    {"1100 rrr1 01dd dDDD", 0, 0, "EXG.L   Ar,d[Areg]"},
    {"1100 rrr1 10dd dDDD", 0, 0, "EXG.L   Dr,d[Areg]"},
    {"1100 rrr1 11ss sSSS", 0, 0, "MULS.W  s[!Areg],Dr"},
    {"1101 rrr0 zzss sSSS", 0, 0, "ADD.z   s,Dr"},
    {"1101 rrr0 11ss sSSS", 0, 0, "ADDA.W  s,Ar"},
    {"1101 rrr1 zzdd dDDD", 0, 0, "ADDX.z  d[Dreg],Dr"},
    {"1101 rrr1 zzdd dDDD", 0, 0, "ADDX.z  d[Areg-Apdi],Arp"},
    {"1101 rrr1 zzdd dDDD", 0, 0, "ADD.z   Dr,d[!Areg,Dreg]"},
    {"1101 rrr1 11ss sSSS", 0, 0, "ADDA.L  s,Ar"},
    {"1110 jjjf zz00 0RRR", 0, 0, "ASf.z   #j,DR"},
    {"1110 jjjf zz00 1RRR", 0, 0, "LSf.z   #j,DR"},
    {"1110 jjjf zz01 0RRR", 0, 0, "ROXf.z  #j,DR"},
    {"1110 jjjf zz01 1RRR", 0, 0, "ROf.z   #j,DR"},
    {"1110 rrrf zz10 0RRR", 0, 0, "ASf.z   Dr,DR"},
    {"1110 rrrf zz10 1RRR", 0, 0, "LSf.z   Dr,DR"},
    {"1110 rrrf zz11 0RRR", 0, 0, "ROXf.z  Dr,DR"},
    {"1110 rrrf zz11 1RRR", 0, 0, "ROf.z   Dr,DR"},
    {"1110 000f 11dd dDDD", 0, 0, "ASfW.W  d[!Dreg,Areg]"},
    {"1110 001f 11dd dDDD", 0, 0, "LSfW.W  d[!Dreg,Areg]"},
    {"1110 010f 11dd dDDD", 0, 0, "ROXfW.W d[!Dreg,Areg]"},
    {"1110 011f 11dd dDDD", 0, 0, "ROfW.W  d[!Dreg,Areg]"},
    {"1110 1000 11ss sSSS", 2, 0, "BFTST   #1,s[!Areg,Apdi,Aipi,Immd]"},
    {"1110 1001 11ss sSSS", 2, 0, "BFEXTU  #1,s[!Areg,Apdi,Aipi,Immd]"},
    {"1110 1010 11ss sSSS", 2, 0, "BFCHG   #1,s[!Areg,Apdi,Aipi,Immd,PC8r,PC16]"},
    {"1110 1011 11ss sSSS", 2, 0, "BFEXTS  #1,s[!Areg,Apdi,Aipi,Immd]"},
    {"1110 1100 11ss sSSS", 2, 0, "BFCLR   #1,s[!Areg,Apdi,Aipi,Immd,PC8r,PC16]"},
    {"1110 1101 11ss sSSS", 2, 0, "BFFFO   #1,s[!Areg,Apdi,Aipi,Immd]"},
    {"1110 1110 11ss sSSS", 2, 0, "BFSET   #1,s[!Areg,Apdi,Aipi,Immd,PC8r,PC16]"},
    {"1110 1111 11ss sSSS", 2, 0, "BFINS   #1,s[!Areg,Apdi,Aipi,Immd,PC8r,PC16]"},
    {"1111 0010 00ss sSSS", 3, 0, "FPP     #1,s"},
    {"1111 0010 01ss sSSS", 3, 0, "FDBcc   #1,s[Areg-Dreg]"},
    {"1111 0010 01ss sSSS", 3, 0, "FScc    #1,s[!Areg,Immd,PC8r,PC16]"},
    {"1111 0010 0111 1010", 3, 0, "FTRAPcc #1"},
    {"1111 0010 0111 1011", 3, 0, "FTRAPcc #2"},
    {"1111 0010 0111 1100", 3, 0, "FTRAPcc"},
    {"1111 0010 10KK KKKK", 3, 0, "FBcc    #K,#1"},
    {"1111 0010 11KK KKKK", 3, 0, "FBcc    #K,#2"},
    {"1111 0011 00ss sSSS", 3, 2, "FSAVE   s[!Dreg,Areg,Aipi,Immd,PC8r,PC16]"},
    {"1111 0011 01ss sSSS", 3, 2, "FRESTORE s[!Dreg,Areg,Apdi,Immd]"},
    {"1111 0000 00ss sSSS", 4, 2, "MMUOP   #1,s"},
}};

// An encoding pre-parsed for decoding.
struct InstructionDefinition {
    // For MOVE.L #i,Dr ("0111 rrr0 iiii iiii") the bits are 0x7000, the mask 0xF100 and n is 11.
    uint16_t bits = 0;       // the fixed bits
    uint16_t mask = 0;       // 1 for each fixed bit
    uint8_t n = 0;           // number of variable bits
    // Indexed by the order of the variable bits, not by bit number: in the MOVE.L #i,Dr example
    // entries 0 to 2 are r and 3 to 10 are i.
    uint8_t positions[16]{};  // field code of each variable bit, most significant first
    uint8_t cpuLevel = 0;
    uint8_t privilege = 0;
    std::string_view pattern;
};

// Letters outside the switch, and any other character that is not a blank, 0 or 1, give
// kFieldNone; ParseDefinition still counts such a character as a variable bit.
constexpr Field FieldOfLetter(char c) {
    switch (c) {
        case 'c': return kField_c; case 'C': return kField_C; case 'f': return kField_f;
        case 'i': return kField_i; case 'I': return kField_I; case 'j': return kField_j;
        case 'J': return kField_J; case 'k': return kField_k; case 'K': return kField_K;
        case 's': return kField_s; case 'S': return kField_S; case 'd': return kField_d;
        case 'D': return kField_D; case 'r': return kField_r; case 'R': return kField_R;
        case 'z': return kField_z;
    }
    return kFieldNone;
}

// Walks the encoding from bit 15 down, skipping blanks, so "0100 1110 0111 0001" (NOP) has every
// bit fixed: mask 0xFFFF, bits 0x4E71, n = 0.
constexpr InstructionDefinition ParseDefinition(const InstructionSource& source) {
    InstructionDefinition d;
    int bit = 15;
    for (char c : source.encoding) {
        if (c == ' ') continue;
        if (c == '0' || c == '1') {
            d.mask |= static_cast<uint16_t>(1u << bit);
            if (c == '1') d.bits |= static_cast<uint16_t>(1u << bit);
        } else {
            d.positions[d.n++] = FieldOfLetter(c);
        }
        --bit;
    }
    d.cpuLevel = source.cpuLevel;
    d.privilege = source.privilege;
    d.pattern = source.pattern;
    return d;
}

// What one opcode decodes to.
struct DecodedOpcode {
    // ILLEGAL with decoded false is what stays when no row accepts the opcode.
    Mnemonic mnemonic = ILLEGAL;
    bool decoded = false;  // some definition accepted the opcode (even ILLEGAL itself)
    Size size = kLong;
    // Taken from the C field when the row has one, else from c; 0 for rows with neither.
    uint8_t condition = 0;
    uint8_t cpuLevel = 0;
    uint8_t privilege = 0;
    // DecodeOpcode sets it to the accepting row's index; 0xFF stays when no row accepted, and all
    // 166 rows fit below it.
    uint8_t definition = 0xFF;  // index into kInstructionSources
    Mode smode = kNoMode, dmode = kNoMode;
    uint8_t sreg = 0, dreg = 0;
    int8_t spos = -1, dpos = -1;  // lowest bit of the operand's register or value field
    // Only the source keeps its kind; the destination's kind only decides dpos.
    FieldKind skind = kKindNone;
    // Whether the pattern has a first and a second operand.
    bool suse = false, duse = false;
};

// The values of the fields of `opcode` under definition `d`.
struct FieldValues {
    // value collects each field's bits most significant first; lowBit is the lowest bit number the
    // field occupies, -1 after ExtractFields when the row has no such field, and present tells the
    // two cases apart.
    uint32_t value[kFieldCount]{};
    int8_t lowBit[kFieldCount]{};
    bool present[kFieldCount]{};
};

// Parsed at compile time in the same order as kInstructionSources, so an index into one is an
// index into the other.
inline constexpr auto kInstructionDefinitions = [] {
    std::array<InstructionDefinition, kInstructionSources.size()> parsed{};
    for (size_t i = 0; i < parsed.size(); ++i) parsed[i] = ParseDefinition(kInstructionSources[i]);
    return parsed;
}();

// Walks the opcode from bit 15 down; each variable bit takes the next entry of positions and is
// shifted into its field. MOVE.B ("0001 DDDd ddss sSSS") on 0x1200 gives D = 1 with low bit 9 and
// d, s and S all 0, that is MOVE.B D0,D1.
constexpr FieldValues ExtractFields(const InstructionDefinition& d, uint16_t opcode) {
    FieldValues f;
    for (int i = 0; i < kFieldCount; ++i) f.lowBit[i] = -1;
    int bit = 15;
    int v = 0;
    for (int b = 15; b >= 0; --b) {
        if (d.mask & (1u << b)) continue;
        const uint8_t code = d.positions[v++];
        f.value[code] = (f.value[code] << 1) | ((opcode >> b) & 1u);
        f.present[code] = true;
        f.lowBit[code] = static_cast<int8_t>(b);
    }
    (void)bit;
    return f;
}

namespace detail {

// The names stand in Mode order, so the index found is the mode; anything else, an empty keyword
// included, is kInvalidMode.
constexpr Mode ModeOfKeyword(std::string_view k) {
    constexpr std::string_view names[] = {"Dreg", "Areg", "Aind", "Aipi", "Apdi", "Ad16",
                                          "Ad8r", "absw", "absl", "PC16", "PC8r", "Immd"};
    for (int i = 0; i < 12; ++i) {
        if (names[i] == k) return static_cast<Mode>(i);
    }
    return kInvalidMode;
}

// Mode 5 gives Ad16; mode 7 with register 2 gives 7 + 2 = PC16, with register 4 Immd, and with
// register 5 kInvalidMode.
constexpr Mode ModeOfFields(uint32_t mode, uint32_t reg) {
    if (mode < 7) return static_cast<Mode>(mode);
    return reg <= 4 ? static_cast<Mode>(7 + reg) : kInvalidMode;
}

struct Operand {
    Mode mode = kNoMode;
    uint8_t reg = 0;
    int8_t pos = -1;
    FieldKind kind = kKindNone;
    bool fromDFields = false;  // written with the d and D fields
    // False when the opcode's fields give a mode the pattern does not allow: the row simply does
    // not take this opcode.
    bool valid = true;
    bool malformed = false;  // a pattern the parser does not know
};

// Parses one operand text (no surrounding blanks) against the opcode's fields.
constexpr Operand ParseOperand(std::string_view text, const FieldValues& f) {
    Operand o;
    auto fieldRegister = [&](Field field) {
        o.reg = static_cast<uint8_t>(f.value[field]);
        o.pos = f.lowBit[field];
        o.kind = kKindRegister;
    };
    // A register operand takes its number and position from r or R; a third letter P or p turns Ar
    // into Aipi or Apdi.
    if (text.size() >= 2 && (text[0] == 'D' || text[0] == 'A') && (text[1] == 'r' || text[1] == 'R')) {
        fieldRegister(text[1] == 'r' ? kField_r : kField_R);
        if (text[0] == 'D') {
            o.mode = Dreg;
        } else if (text.size() == 3 && text[2] == 'P') {
            o.mode = Aipi;
        } else if (text.size() == 3 && text[2] == 'p') {
            o.mode = Apdi;
        } else {
            o.mode = Areg;
        }
        return o;
    }
    if (text.size() == 2 && text[0] == '#') {
        switch (text[1]) {
            case 'z': o.mode = Immd; return o;
            case '0': o.mode = imm0; return o;
            case '1': o.mode = imm1; return o;
            case '2': o.mode = imm2; return o;
        }
        Field field = kFieldNone;
        FieldKind kind = kKindNone;
        switch (text[1]) {
            case 'i': field = f.present[kField_i] ? kField_i : kField_I; kind = kKind8Bit; break;
            case 'j': field = kField_j; kind = kKindQuick; break;
            case 'J': field = kField_J; kind = kKindTrap; break;
            case 'k': field = kField_k; kind = kKindBreakpoint; break;
            case 'K': field = kField_K; kind = kKind6Bit; break;
            default: o.malformed = true; return o;
        }
        // The raw field value is kept, so a #j quick value of 8 appears here as 0.
        o.mode = immi;
        o.reg = static_cast<uint8_t>(f.value[field]);
        o.pos = f.lowBit[field];
        o.kind = kind;
        return o;
    }
    if (!text.empty() && (text[0] == 's' || text[0] == 'd')) {
        const bool isD = text[0] == 'd';
        const uint32_t modeField = f.value[isD ? kField_d : kField_s];
        const uint32_t regField = f.value[isD ? kField_D : kField_S];
        o.fromDFields = isD;
        o.mode = ModeOfFields(modeField, regField);
        o.reg = static_cast<uint8_t>(regField);
        // Only modes Dreg to Ad8r name a register, so only they record its position; absolute,
        // PC-relative and immediate modes leave pos at -1.
        if (o.mode < absw) {
            o.pos = f.lowBit[isD ? kField_D : kField_S];
            o.kind = kKindRegister;
        }
        // Mode 7 with register 5 to 7 is no addressing mode, so the row rejects the opcode instead
        // of reporting its pattern.
        if (o.mode == kInvalidMode) {
            o.valid = false;
            return o;
        }
        if (text.size() > 1) {
            if (text[1] != '[' || text.back() != ']') {
                o.malformed = true;
                return o;
            }
            // Strips the leading s[ or d[ and the closing bracket: "s[!Areg,Immd]" leaves
            // "!Areg,Immd".
            std::string_view list = text.substr(2, text.size() - 3);
            bool negate = false;
            if (!list.empty() && list[0] == '!') {
                negate = true;
                list.remove_prefix(1);
            }
            // A range From-To accepts only the mode From and reports To in its place: SBCD's
            // d[Areg-Apdi] turns a mode field of 1 into -(Ay), and MVPMR's d[Areg-Ad16] turns it
            // into d16(Ay).
            const size_t dash = list.find('-');
            if (dash != std::string_view::npos) {
                const Mode from = ModeOfKeyword(list.substr(0, dash));
                const Mode to = ModeOfKeyword(list.substr(dash + 1));
                if (from == kInvalidMode || to == kInvalidMode) {
                    o.malformed = true;
                    return o;
                }
                if (o.mode != from) {
                    o.valid = false;
                    return o;
                }
                o.mode = to;
                return o;
            }
            bool listed = false;
            // Every keyword must be known even after an earlier one matched, so an unknown name
            // anywhere in the list marks the pattern malformed.
            while (!list.empty()) {
                const size_t comma = list.find(',');
                const std::string_view keyword = list.substr(0, comma);
                const Mode m = ModeOfKeyword(keyword);
                if (m == kInvalidMode) {
                    o.malformed = true;
                    return o;
                }
                if (m == o.mode) listed = true;
                if (comma == std::string_view::npos) break;
                list.remove_prefix(comma + 1);
            }
            // A plain list must name the mode and a list after ! must not: for s[!Areg], mode Areg
            // is listed under negation, so the row is rejected.
            if (listed == negate) o.valid = false;
        }
        return o;
    }
    o.malformed = true;
    return o;
}

}  // namespace detail

// Whether an assignment of the definition's variable bits is skipped outright: size field 3,
// the Bcc condition that is BSR, and the branch displacements that select the word and long
// forms.
constexpr bool SkippedAssignment(const FieldValues& f) {
    // Size 3 belongs to rows written with 11 in the size bits: 0x00D0 matches CHK2 with z = 0 on
    // (A0) and also the later OR.z row with z = 3, and without this skip the later OR row would
    // win.
    if (f.present[kField_z] && f.value[kField_z] == 3) return true;
    // Condition 1 of Bcc is BSR, whose rows come before the Bcc rows and would otherwise be
    // replaced by them.
    if (f.present[kField_C] && f.value[kField_C] == 1) return true;
    // Displacement 0 selects the word form and 0xFF the long form; each has its own row, so the
    // byte rows leave both alone.
    if (f.present[kField_I] && (f.value[kField_I] == 0 || f.value[kField_I] == 0xFF)) return true;
    return false;
}

// Decodes `opcode` under one definition. `malformed` reports a pattern the parser does not know.
constexpr bool DecodeWith(const InstructionDefinition& d, uint16_t opcode, DecodedOpcode& out,
                          bool& malformed) {
    // Returns false both for an opcode the row does not take and for a pattern it cannot parse;
    // only the latter sets malformed, and out is written only on success.
    malformed = false;
    // The fixed bits must match exactly before any field is looked at.
    if ((opcode & d.mask) != d.bits) return false;
    const FieldValues f = ExtractFields(d, opcode);
    if (SkippedAssignment(f)) return false;

    // Splits at the first blank: "MOVE.L  #i,Dr" gives the word "MOVE.L" and, once leading blanks
    // are trimmed, the operands "#i,Dr"; a pattern with no blank, such as "RTS", has no operands.
    std::string_view p = d.pattern;
    const size_t blank = p.find(' ');
    std::string_view word = p.substr(0, blank);
    std::string_view operands = blank == std::string_view::npos ? std::string_view{} : p.substr(blank);
    while (!operands.empty() && operands[0] == ' ') operands.remove_prefix(1);

    // Without a suffix the size is long, as for TRAP or NOP.
    Size size = kLong;
    const size_t dot = word.find('.');
    std::string_view name = word.substr(0, dot);
    if (dot != std::string_view::npos) {
        switch (word[dot + 1]) {
            case 'B': size = kByte; break;
            case 'W': size = kWord; break;
            case 'L': size = kLong; break;
            // Only 0 to 2 arrive here, because SkippedAssignment has already dropped z = 3.
            case 'z': size = static_cast<Size>(f.value[kField_z]); break;
            default: malformed = true; return false;
        }
    }
    // The name is copied into a 16-byte buffer with each f replaced by the direction bit: "ASf"
    // with f = 1 becomes ASL and "ROXfW" with f = 0 becomes ROXRW; a name of 16 or more characters
    // is malformed.
    char completed[16]{};
    size_t length = 0;
    for (char c : name) {
        if (length + 1 >= sizeof completed) {
            malformed = true;
            return false;
        }
        completed[length++] = c == 'f' ? (f.value[kField_f] ? 'L' : 'R') : c;
    }
    const std::string_view mnemonicText(completed, length);
    int mnemonic = -1;
    // The index of the matching text is the Mnemonic value.
    for (int i = 0; i < kMnemonicCount; ++i) {
        if (kMnemonicNames[i] == mnemonicText) mnemonic = i;
    }
    // A name missing from kMnemonicNames marks the pattern malformed.
    if (mnemonic < 0) {
        malformed = true;
        return false;
    }

    // Split the operands at the comma outside brackets.
    std::string_view first, second;
    // Brackets are counted so the commas of a mode list stay inside it: "#1,s[!Areg,Immd]" splits
    // into "#1" and "s[!Areg,Immd]".
    int depth = 0;
    size_t split = std::string_view::npos;
    for (size_t i = 0; i < operands.size(); ++i) {
        if (operands[i] == '[') ++depth;
        if (operands[i] == ']') --depth;
        if (operands[i] == ',' && depth == 0) {
            split = i;
            break;
        }
    }
    first = operands.substr(0, split);
    if (split != std::string_view::npos) second = operands.substr(split + 1);

    detail::Operand src, dst;
    // An absent operand keeps the defaults: kNoMode with no register and position -1.
    if (!first.empty()) {
        src = detail::ParseOperand(first, f);
        // A malformed operand marks the pattern itself; an invalid one only means this row does
        // not take the opcode.
        if (src.malformed) { malformed = true; return false; }
        if (!src.valid) return false;
    }
    if (!second.empty()) {
        dst = detail::ParseOperand(second, f);
        if (dst.malformed) { malformed = true; return false; }
        if (!dst.valid) return false;
    }
    for (const detail::Operand* o : {&src, &dst}) {
        // PC-relative and immediate modes are refused for any operand taken from the d and D
        // fields, even where its list allows them, as for NEG.z d[!Areg] with mode 7 and register
        // 4.
        if (o->fromDFields && (o->mode == PC16 || o->mode == PC8r || o->mode == Immd)) return false;
        // Byte operations never take an address register directly: ADDA.z #j,d[Areg] with z = 0 is
        // rejected, and so is a byte CMP with an An source.
        if (size == kByte && o->mode == Areg) return false;
    }

    // Starts from a fresh value so nothing of an earlier decoding survives.
    out = DecodedOpcode{};
    out.decoded = true;
    out.mnemonic = static_cast<Mnemonic>(mnemonic);
    out.size = size;
    out.condition = static_cast<uint8_t>(f.present[kField_C] ? f.value[kField_C] : f.value[kField_c]);
    out.cpuLevel = d.cpuLevel;
    out.privilege = d.privilege;
    out.suse = !first.empty();
    out.duse = !second.empty();
    out.smode = src.mode;
    out.sreg = src.reg;
    out.spos = src.pos;
    out.skind = src.kind;
    out.dmode = dst.mode;
    out.dreg = dst.reg;
    // Unlike spos, dpos is kept only for a register field, so an immediate in the second place
    // reports -1.
    out.dpos = dst.kind == kKindRegister ? dst.pos : -1;
    return true;
}

}  // namespace m68k

namespace m68k {

// The decoding of one opcode: the last definition that accepts it.
constexpr DecodedOpcode DecodeOpcode(uint16_t opcode) {
    // Every row is tried and each accepting one replaces the earlier result, so row order settles
    // overlaps: 0x2040 is taken by MOVEA.L (d mode 1 is Areg) and refused by the MOVE.L row after
    // it, giving MOVEA.L D0,A0. With no accepting row the default result comes back, and malformed
    // patterns are not reported here.
    DecodedOpcode result;
    for (const InstructionDefinition& d : kInstructionDefinitions) {
        DecodedOpcode candidate;
        bool malformed = false;
        if (DecodeWith(d, opcode, candidate, malformed)) {
            // The row index comes from the pointer difference; 166 rows fit the uint8_t.
            candidate.definition = static_cast<uint8_t>(&d - kInstructionDefinitions.data());
            result = candidate;
        }
    }
    return result;
}

}  // namespace m68k
