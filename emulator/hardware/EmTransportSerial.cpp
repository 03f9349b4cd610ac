/*
 * Keeps the process-wide serial transports of kinds 0 and 1; the lookups return null for any other
 * kind and Install ignores it.
 */
#include "emulator/hardware/EmTransportSerial.h"

#include <utility>

EmSerialTransports gSerialTransports;

EmTransportSerial* EmSerialTransports::ForKind(int kind) {
    if (kind < 0 || kind >= kKinds) return nullptr;
    // An empty slot falls back to that kind's null transport, so a valid kind never yields null
    // here.
    if (fInstalled[kind]) return fInstalled[kind].get();
    return &fNull[kind];
}

EmTransportSerial* EmSerialTransports::Installed(int kind) {
    if (kind < 0 || kind >= kKinds) return nullptr;
    return fInstalled[kind].get();
}

void EmSerialTransports::Install(int kind, std::unique_ptr<EmTransportSerial> transport) {
    if (kind < 0 || kind >= kKinds) return;
    fInstalled[kind] = std::move(transport);
}
