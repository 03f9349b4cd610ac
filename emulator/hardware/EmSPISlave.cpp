/*
 * Gives the SPI slave interface's virtual destructor its one out-of-line definition.
 */
#include "emulator/hardware/EmSPISlave.h"

EmSPISlave::~EmSPISlave() = default;
