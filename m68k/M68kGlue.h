// What the opcode handlers need from the program around them. A glue is a class with static
// members, passed to every handler as a template parameter so each program gets its own
// specialised handlers with no run-time switch:
//
//   uint32_t ReadByte(uint32_t), ReadWord(uint32_t), ReadLong(uint32_t)
//   void WriteByte(uint32_t, uint32_t), WriteWord(uint32_t, uint32_t), WriteLong(uint32_t, uint32_t)
//       data accesses; a faulting access throws M68kAbort after the fault is recorded
//   uint32_t FetchWord(uint32_t), FetchLong(uint32_t)   extension words and immediates
//   void RaiseException(int32_t vector)                 TRAP, CHK, divide by zero, privilege ...
//   void PackStatusRegister(), UnpackStatusRegister()   around every use of regs.sr
//   bool JsrHook(uint32_t address, uint32_t target)     JSR (An): true when the host served it
//   void AfterJump()                                    RTS and JMP: regs.pc holds the target
//   void ResetInstruction()                             RESET in supervisor mode
//   kTrap15Skip                                         extra bytes TRAP #15 steps over
// and optionally (see M68kHandlers.h):
//   template <DecodedOpcode F> static constexpr std::optional<OpcodeHandler> RowOverride()
//       the glue's own handler for form F, or nothing to keep the shared one
//   static OpcodeHandler DefaultFor(uint32_t opcode)    handler of an opcode that is no form
//   template <DecodedOpcode F> static void BeforeForm(uint32_t opcode)
//       called before each shared handler of form F runs
#pragma once

#include <cstdint>

// Thrown by a glue access that faulted: the rest of the instruction is abandoned (its
// remaining reads, flag stores and writes and its PC advance). The exception frame, or the
// fault record, already describes the fault when it is thrown.
struct M68kAbort {};

// Handler type: takes the opcode word, returns the instruction's count.
using OpcodeHandler = uint32_t (*)(uint32_t opcode);
