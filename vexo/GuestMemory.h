// Guest memory seen from host code: the native 68k core's accessors, which run PACE's 68k code
// against the ARM device's virtual memory, and the block copies between host buffers and guest
// virtual memory (the PACE state block, the block-copy hypercall, database transfers). Both
// translate as the ARM core would and never raise a guest exception themselves: they record
// the first failure and leave the consequence to the caller.
#pragma once

#include <cstdint>

class ArmBus;
struct ArmMmuState;
struct ArmMpuState;

// The native 68k core's guest-memory context; one per process, pointed at the CPU by
// cpuCreate. 68k data is big-endian in guest memory.
struct M68kGuestMemory {
    uint8_t faultCode;      // 0, or the first failure of the current 68k instruction (below)
    uint8_t memModel;       // kMemModelMmu or kMemModelMpu
    void* translator;       // ArmMmuState or ArmMpuState
    ArmBus* bus;
    uint8_t privilege;      // the ARM privilege at PACE entry
    uint32_t faultAddress;  // the address last attempted
    uint8_t faultWrite;     // direction of that access
};
// Fault codes besides the MMU's status byte.
enum : uint8_t { kGuestFaultDenied = 1, kGuestFaultBus = 10 };

extern M68kGuestMemory m68kGuestMemory;

// Reads return 0 on a fault; once the fault code is set, accesses do nothing until the
// interpreter clears it. 16-bit accesses move the raw halfword (byte at the address in bits
// 0-7); the interpreter swaps it. 32-bit accesses convert from and to big-endian.
uint32_t m68kRead8(uint32_t address);
uint32_t m68kRead16(uint32_t address);
uint32_t m68kRead32(uint32_t address);
void m68kWrite8(uint32_t address, uint32_t value);
void m68kWrite16(uint32_t address, uint32_t value);
void m68kWrite32(uint32_t address, uint32_t value);

// Outcome of a block copy: the first failure, with the bytes before it already moved.
struct GuestAccessResult {
    uint8_t ok;
    uint8_t faultCode;      // MMU: the translation's status byte or 10 (bus); protection unit: 1
    uint32_t faultAddress;  // guest virtual address of the first byte that failed
    uint8_t write;          // 0 from the guest, 1 to the guest
};

// Copies with the widest accesses that the common alignment of host buffer and guest address
// allows, one translation per 1 KiB (MMU) or 4 KiB (protection unit) of the physical range.
void memVirtReadMmu(void* host, uint32_t va, uint32_t length, bool privileged, ArmBus* bus, ArmMmuState* mmu,
                    GuestAccessResult* result);
void memVirtWriteMmu(const void* host, uint32_t va, uint32_t length, bool privileged, ArmBus* bus,
                     ArmMmuState* mmu, GuestAccessResult* result);
void memVirtReadMpu(void* host, uint32_t va, uint32_t length, bool privileged, ArmBus* bus, ArmMpuState* mpu,
                    GuestAccessResult* result);
void memVirtWriteMpu(const void* host, uint32_t va, uint32_t length, bool privileged, ArmBus* bus,
                     ArmMpuState* mpu, GuestAccessResult* result);
