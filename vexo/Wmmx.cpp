/*
 * Carries out coprocessor 0 and 1 instructions of a SIMD unit on a WmmxState. The state holds
 * 64-bit wR registers split into lanes of 1, 2, 4 or 8 bytes, wCASF with an N, Z, C, V nibble per
 * lane, wCSSF with one saturation bit per byte position, and wCon bits. Cdp hands data operations
 * to Cp0Cdp or Cp1Cdp, which fill a Result, and writes the state only when they accept the
 * encoding, so a refused one changes nothing. Xfer runs multiply-accumulates and control-register
 * moves, LoadStore moves registers through cpuHostMemAccess, and wmmxTmcrrTmrrc moves a whole wR
 * through two core registers.
 */
#include "vexo/Wmmx.h"

#include <algorithm>

#include "vexo/CPU.h"

namespace {

constexpr uint32_t kFlagV = 1, kFlagC = 2, kFlagZ = 4, kFlagN = 8;
enum : uint8_t { kConData = 2, kConBoth = 3, kConControl = 1 };

// Lanes of `bytes` bytes (1, 2, 4 or 8).
uint64_t LaneMask(unsigned bytes) { return bytes == 8 ? ~0ull : (1ull << (8 * bytes)) - 1; }
uint64_t GetLane(uint64_t v, unsigned bytes, unsigned i) { return (v >> (8 * bytes * i)) & LaneMask(bytes); }
int64_t GetSigned(uint64_t v, unsigned bytes, unsigned i) {
    unsigned shift = 64 - 8 * bytes;
    return int64_t(GetLane(v, bytes, i) << shift) >> shift;
}
// The lane is masked to its width, so callers may pass sign-extended or overflowing values and
// only the low bits land.
uint64_t PutLane(uint64_t v, unsigned bytes, unsigned i, uint64_t lane) {
    unsigned shift = 8 * bytes * i;
    uint64_t mask = LaneMask(bytes) << shift;
    return (v & ~mask) | ((lane << shift) & mask);
}
// The wCASF nibble of a lane.
uint32_t LaneFlags(unsigned bytes, unsigned i, uint32_t nzcv) { return nzcv << (4 * ((i + 1) * bytes - 1)); }
uint32_t NzFlags(uint64_t lane, unsigned bytes) {
    return (lane == 0 ? kFlagZ : 0) | ((lane >> (8 * bytes - 1)) & 1 ? kFlagN : 0);
}
// N and Z of every lane of a result.
uint32_t NzAll(uint64_t v, unsigned bytes) {
    // Each lane's nibble sits at the lane's highest byte: with 2-byte lanes, lane 1's flags go to
    // bits 12-15 and lane 3's to bits 28-31.
    uint32_t flags = 0;
    for (unsigned i = 0; i < 8 / bytes; ++i) flags |= LaneFlags(bytes, i, NzFlags(GetLane(v, bytes, i), bytes));
    return flags;
}
unsigned SizeBytes(unsigned size) { return 1u << size; }  // 0 bytes, 1 halfwords, 2 words, 3 64 bits

// Cdp writes value to wR[crd] on every accepted operation, replaces wCASF only when setFlags is
// true, and ORs saturated into wCSSF and con into wCon.
struct Result {
    uint64_t value;
    bool setFlags;     // wCASF replaced by `flags`
    uint32_t flags;
    uint8_t con;
    uint8_t saturated; // wCSSF bits to set
};

// Saturates `value` to the lane; sets `saturated` when it clamps.
uint64_t Saturate(int64_t value, unsigned bytes, bool isSigned, bool& saturated) {
    // Bounds for a lane of `bytes`: a signed byte clamps to -128..127, so 200 gives 127 and sets
    // `saturated`. The result is masked, so -128 comes back as 0x80.
    int64_t low, high;
    if (isSigned) {
        high = int64_t((1ull << (8 * bytes - 1)) - 1);
        low = -high - 1;
    } else {
        low = 0;
        high = int64_t(LaneMask(bytes));
    }
    if (value < low || value > high) {
        saturated = true;
        value = value < low ? low : high;
    }
    return uint64_t(value) & LaneMask(bytes);
}

// WADD and WSUB: op1 = size << 2 | kind (0 modulo, 1 unsigned saturating, 3 signed saturating).
bool AddSub(uint64_t a, uint64_t b, uint8_t op1, bool subtract, Result& r) {
    unsigned size = op1 >> 2, kind = op1 & 3;
    if (size > 2 || kind == 2) return false;
    unsigned bytes = SizeBytes(size);
    r = {0, true, 0, kConBoth, 0};
    for (unsigned i = 0; i < 8 / bytes; ++i) {
        uint64_t x = GetLane(a, bytes, i), y = GetLane(b, bytes, i);
        int64_t sx = GetSigned(a, bytes, i), sy = GetSigned(b, bytes, i);
        // The exact results are kept beside the wrapped one. With 1-byte lanes, 0x7F + 0x01 wraps
        // to 0x80, whose signed value -128 differs from 128, so V is set and C is clear.
        uint64_t modulo = (subtract ? x - y : x + y) & LaneMask(bytes);
        int64_t exactSigned = subtract ? sx - sy : sx + sy;
        int64_t exactUnsigned = subtract ? int64_t(x) - int64_t(y) : int64_t(x + y);
        bool carry = subtract ? x >= y : (x + y) > LaneMask(bytes);  // ARM's C: no borrow on subtraction
        bool overflow = exactSigned != GetSigned(modulo, bytes, 0);
        uint64_t lane = modulo;
        bool saturated = false;
        if (kind == 1) lane = Saturate(exactUnsigned, bytes, false, saturated);
        if (kind == 3) lane = Saturate(exactSigned, bytes, true, saturated);
        // One wCSSF bit per lane, at the lane's lowest byte index: lane 3 of 2-byte lanes sets bit
        // 6.
        if (saturated) r.saturated |= uint8_t(1u << (i * bytes));
        r.value = PutLane(r.value, bytes, i, lane);
        // N and Z come from the saturated lane, while C and V come from the wrapped arithmetic.
        r.flags |= LaneFlags(bytes, i, NzFlags(lane, bytes) | (carry ? kFlagC : 0) | (overflow ? kFlagV : 0));
    }
    return true;
}

// wmmxShift: op1 = size << 2 | kind (0 arithmetic right, 1 left, 2 logical right, 3 rotate right).
bool Shift(uint64_t a, uint32_t count, uint8_t op1, Result& r) {
    unsigned size = op1 >> 2, kind = op1 & 3;
    if (size == 0) return false;
    unsigned bytes = SizeBytes(size), bits = 8 * bytes;
    // Only the count's low 8 bits matter. Shifts then take it modulo 32 (64 for 64-bit lanes), and
    // rotates take it modulo the lane width, so rotating 16-bit lanes by 18 rotates by 2.
    count &= 0xFF;
    unsigned n = bytes == 8 ? count % 64 : count % 32;
    if (kind == 3) n = count % bits;
    r = {0, true, 0, kConBoth, 0};
    for (unsigned i = 0; i < 8 / bytes; ++i) {
        uint64_t x = GetLane(a, bytes, i), lane;
        switch (kind) {
            case 0: lane = uint64_t(GetSigned(a, bytes, i) >> std::min(n, 63u)); break;
            case 1: lane = n >= 64 ? 0 : x << n; break;
            case 2: lane = n >= 64 ? 0 : x >> n; break;
            default: lane = n == 0 ? x : (x >> n | x << (bits - n)); break;
        }
        lane &= LaneMask(bytes);
        r.value = PutLane(r.value, bytes, i, lane);
    }
    // Only N and Z are set; since wCASF is replaced, every lane's C and V become 0.
    r.flags = NzAll(r.value, bytes);
    return true;
}

// wmmxUnpack: op1 = size << 2 | kind (0 extend unsigned, 1 interleave, 2 extend signed); `high`
// takes the upper 32 bits of the sources. The upper half is op2 6 (WUNPCKEH, WUNPCKIH) and the
// lower op2 7, as the instruction set encodes them.
bool Unpack(uint64_t a, uint64_t b, uint8_t op1, bool high, Result& r) {
    unsigned size = op1 >> 2, kind = op1 & 3;
    if (size > 2 || kind == 3) return false;
    // `half` is the first lane of the upper 32 bits and `count` is the number of lanes in 32 bits:
    // 1-byte lanes with high set read lanes 4-7.
    unsigned bytes = SizeBytes(size), half = high ? 4 / bytes : 0, count = 4 / bytes;
    r = {0, true, 0, kConBoth, 0};
    if (kind == 1) {
        for (unsigned j = 0; j < count; ++j) {
            r.value = PutLane(r.value, bytes, 2 * j, GetLane(a, bytes, half + j));
            r.value = PutLane(r.value, bytes, 2 * j + 1, GetLane(b, bytes, half + j));
        }
        r.flags = NzAll(r.value, bytes);
        return true;
    }
    for (unsigned j = 0; j < count; ++j) {
        // Extending doubles the lane width; PutLane cuts the sign-extended value back to the wider
        // lane.
        uint64_t lane = kind == 2 ? uint64_t(GetSigned(a, bytes, half + j)) : GetLane(a, bytes, half + j);
        r.value = PutLane(r.value, 2 * bytes, j, lane);
    }
    r.flags = NzAll(r.value, 2 * bytes);
    if (kind == 0) {
        for (unsigned j = 0; j < count; ++j) r.flags &= ~LaneFlags(2 * bytes, j, kFlagN);
    }
    return true;
}

// wmmxAlign: the 64 bits from byte n of the 128-bit value b:a.
uint64_t Align(uint64_t a, uint64_t b, unsigned n) { return n == 0 ? a : (a >> (8 * n) | b << (64 - 8 * n)); }

bool Cp0Cdp(WmmxState& s, uint8_t op1, uint8_t crn, uint8_t crm, uint8_t op2, Result& r) {
    uint64_t a = s.wR[crn], b = s.wR[crm];
    switch (op2) {
        case 0:
            if (op1 <= 3) {
                // Bitwise operations treat the result as one 64-bit lane, so its N (bit 63) and Z
                // go to wCASF bits 28-31.
                uint64_t v = op1 == 0 ? a | b : op1 == 1 ? a ^ b : op1 == 2 ? a & b : a & ~b;
                r = {v, true, LaneFlags(8, 0, NzFlags(v, 8)), kConBoth, 0};
                return true;
            }
            if (op1 == 8 || op1 == 9 || op1 == 12 || op1 == 13) {
                // Averages bytes (op1 8, 9) or halfwords (op1 12, 13), and op1 bit 0 adds 1 before
                // halving. The sum is 64-bit, so the carry is kept: 0xFF and 0x01 with rounding
                // give 0x80. Only Z is set per lane.
                unsigned bytes = op1 >= 12 ? 2 : 1, round = op1 & 1;
                r = {0, true, 0, kConBoth, 0};
                for (unsigned i = 0; i < 8 / bytes; ++i) {
                    uint64_t lane = (GetLane(a, bytes, i) + GetLane(b, bytes, i) + round) >> 1;
                    r.value = PutLane(r.value, bytes, i, lane);
                    if (lane == 0) r.flags |= LaneFlags(bytes, i, kFlagZ);
                }
                return true;
            }
            return false;
        case 1:
            // The byte offset is an immediate for op1 0-7, or the low 3 bits of wCGR0-3 for op1
            // 8-11. Offset 3 gives bytes 3-7 of a, then bytes 0-2 of b. Offset 0 returns a alone,
            // since b << 64 would be undefined.
            if (op1 <= 7) r = {Align(a, b, op1), false, 0, kConData, 0};
            else if (op1 <= 11) r = {Align(a, b, s.wCGR[op1 & 3] & 7), false, 0, kConData, 0};
            else return false;
            return true;
        case 2:
            // op1 4 and up excludes byte lanes; the count is the low 32 bits of wR[crm].
            return op1 >= 4 && Shift(a, uint32_t(b), op1, r);
        case 3: {
            unsigned size = op1 >> 2, kind = op1 & 3;
            if (size > 2 || kind == 2) return false;
            unsigned bytes = SizeBytes(size);
            r = {0, true, 0, kConBoth, 0};
            for (unsigned i = 0; i < 8 / bytes; ++i) {
                // Kind 0 tests equality, 1 unsigned greater and 3 signed greater. A true lane
                // becomes all ones with N set, and a false lane becomes zero with Z set.
                bool truth = kind == 0   ? GetLane(a, bytes, i) == GetLane(b, bytes, i)
                             : kind == 1 ? GetLane(a, bytes, i) > GetLane(b, bytes, i)
                                         : GetSigned(a, bytes, i) > GetSigned(b, bytes, i);
                r.value = PutLane(r.value, bytes, i, truth ? ~0ull : 0);
                r.flags |= LaneFlags(bytes, i, truth ? kFlagN : kFlagZ);
            }
            return true;
        }
        case 4: {
            // Packs: each source lane saturated into a lane half as wide, wRn's lanes first.
            if (op1 != 5 && op1 != 7 && op1 != 9 && op1 != 11 && op1 != 13 && op1 != 15) return false;
            // op1 bits 2-3 give the source lane size and bit 1 selects signed saturation. Sources
            // are always read signed, so a negative halfword packs to 0 unsigned, and 0x0123 packs
            // to 127 signed or 255 unsigned.
            unsigned from = SizeBytes(op1 >> 2), to = from / 2, count = 8 / from;
            bool isSigned = op1 & 2;
            r = {0, true, 0, kConBoth, 0};
            // Lanes of a fill the lower half of the result and lanes of b the upper: when packing
            // halfwords, b's lane 2 becomes byte 6.
            for (unsigned i = 0; i < 2 * count; ++i) {
                int64_t lane = GetSigned(i < count ? a : b, from, i % count);
                bool saturated = false;
                uint64_t packed = Saturate(lane, to, isSigned, saturated);
                if (saturated) r.saturated |= uint8_t(1u << (i * to));
                r.value = PutLane(r.value, to, i, packed);
            }
            r.flags = NzAll(r.value, to);
            return true;
        }
        case 6:
        case 7:
            return Unpack(a, b, op1, op2 == 6, r);
        default:
            return false;
    }
}

bool Cp1Cdp(WmmxState& s, uint8_t op1, uint8_t crd, uint8_t crn, uint8_t crm, uint8_t op2, Result& r) {
    uint64_t a = s.wR[crn], b = s.wR[crm];
    switch (op2) {
        case 0: {
            // op1 bit 1 selects signed products of the four halfword lanes. op1 0-3 keep each
            // product's low 16 bits, or its high 16 bits when bit 0 is set. op1 4-7 sum all four
            // products into 64 bits, accumulating onto wR[crd] when bit 0 is clear. op1 8 and 10
            // sum the products in pairs.
            if (op1 == 9 || op1 > 10) return false;
            bool isSigned = op1 & 2;
            auto product = [&](unsigned i) {
                return isSigned ? GetSigned(a, 2, i) * GetSigned(b, 2, i)
                                : int64_t(GetLane(a, 2, i) * GetLane(b, 2, i));
            };
            r = {0, false, 0, kConData, 0};
            if (op1 <= 3) {
                for (unsigned i = 0; i < 4; ++i) {
                    uint64_t p = uint64_t(product(i));
                    r.value = PutLane(r.value, 2, i, op1 & 1 ? p >> 16 : p);
                }
            } else if (op1 <= 7) {
                uint64_t sum = op1 & 1 ? 0 : s.wR[crd];
                for (unsigned i = 0; i < 4; ++i) sum += uint64_t(product(i));
                r.value = sum;
            } else {
                // Each pair's sum is cut to 32 bits: products 0 and 1 fill the low word, products
                // 2 and 3 the high word.
                r.value = uint64_t(uint32_t(product(0) + product(1))) |
                          uint64_t(uint32_t(product(2) + product(3))) << 32;
            }
            return true;
        }
        case 1: {
            if (op1 != 0 && op1 != 1 && op1 != 4 && op1 != 5) return false;
            unsigned bytes = op1 >= 4 ? 2 : 1;
            // Sums absolute lane differences over bytes (op1 0, 1) or halfwords (op1 4, 5). The
            // sum is added to the low 32 bits of wR[crd] unless bit 0 is set, and the result's
            // upper 32 bits are 0.
            uint32_t sum = op1 & 1 ? 0 : uint32_t(s.wR[crd]);
            for (unsigned i = 0; i < 8 / bytes; ++i) {
                int64_t d = int64_t(GetLane(a, bytes, i)) - int64_t(GetLane(b, bytes, i));
                sum += uint32_t(d < 0 ? -d : d);
            }
            r = {sum, false, 0, kConData, 0};
            return true;
        }
        case 2:
            // The count register: CRm 8-11 as the instruction set encodes wCGR0-3, and 0-3.
            return op1 >= 4 && (crm & ~8u) <= 3 && Shift(a, s.wCGR[crm & 3], op1, r);
        case 3: {
            unsigned size = op1 >> 2;
            if (size > 2) return false;
            // Bit 0 picks the minimum and bit 1 selects signed comparison; each lane is taken
            // whole from a or from b.
            bool isSigned = op1 & 2, minimum = op1 & 1;
            unsigned bytes = SizeBytes(size);
            r = {0, false, 0, kConData, 0};
            for (unsigned i = 0; i < 8 / bytes; ++i) {
                bool firstLess = isSigned ? GetSigned(a, bytes, i) < GetSigned(b, bytes, i)
                                          : GetLane(a, bytes, i) < GetLane(b, bytes, i);
                uint64_t lane = GetLane(firstLess == minimum ? a : b, bytes, i);
                r.value = PutLane(r.value, bytes, i, lane);
            }
            return true;
        }
        case 4:
        case 5:
            return AddSub(a, b, op1, op2 == 5, r);
        case 6: {
            if (op1 != 0 && op1 != 4 && op1 != 8) return false;
            unsigned bytes = SizeBytes(op1 >> 2);
            uint64_t sum = 0;
            for (unsigned i = 0; i < 8 / bytes; ++i) sum += GetLane(a, bytes, i);
            r = {sum, false, 0, kConData, 0};
            return true;
        }
        case 7: {
            // The eight order bits, op1's above crm's, give 2 bits per destination halfword from
            // bit 0 up: order 0x1B reverses the four halfwords.
            uint32_t order = uint32_t(op1) << 4 | crm;
            r = {0, true, 0, kConBoth, 0};
            for (unsigned i = 0; i < 4; ++i) r.value = PutLane(r.value, 2, i, GetLane(a, 2, (order >> (2 * i)) & 3));
            r.flags = NzAll(r.value, 2);
            return true;
        }
        default:
            return false;
    }
}

bool Cdp(unsigned cp, void* userData, bool two, uint8_t op1, uint8_t crd, uint8_t crn, uint8_t crm, uint8_t op2) {
    // Calls with `two` set are refused; the state changes only after the operation accepts.
    if (two) return false;
    auto& s = *static_cast<WmmxState*>(userData);
    Result r{};
    if (!(cp == 0 ? Cp0Cdp(s, op1, crn, crm, op2, r) : Cp1Cdp(s, op1, crd, crn, crm, op2, r))) return false;
    s.wR[crd] = r.value;
    if (r.setFlags) s.wCASF = r.flags;
    s.wCSSF |= r.saturated;
    s.wCon |= r.con;
    return true;
}

int64_t Half(uint32_t value, bool top) { return int16_t(top ? value >> 16 : value); }

// The control registers by number: 0 wCID, 1 wCon, 2 wCSSF, 3 wCASF, 8-11 wCGR0-3.
bool ControlRegister(WmmxState& s, uint8_t number, uint32_t** field, uint8_t** byteField) {
    *field = nullptr;
    *byteField = nullptr;
    switch (number) {
        // Number 0 is accepted with both pointers left null: readers then get kWmmxId, and writers
        // refuse it by number.
        case 0: return true;
        case 1: *byteField = &s.wCon; return true;
        case 2: *byteField = &s.wCSSF; return true;
        case 3: *field = &s.wCASF; return true;
        case 8: case 9: case 10: case 11: *field = &s.wCGR[number - 8]; return true;
        default: return false;
    }
}

uint32_t ControlValue(WmmxState& s, uint8_t number) {
    uint32_t* field;
    uint8_t* byteField;
    ControlRegister(s, number, &field, &byteField);
    // A word field is read whole and a byte field zero-extended; with both pointers null the value
    // is kWmmxId.
    return field ? *field : byteField ? *byteField : kWmmxId;
}

bool Xfer(unsigned cp, ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd, uint8_t crn,
          uint8_t crm, uint8_t op2) {
    if (two) return false;
    auto& s = *static_cast<WmmxState*>(userData);
    // op1 1 without load is a multiply-accumulate into a wR register rather than a register move.
    if (op1 == 1 && !load) {
        // TMIA, TMIAPH, TMIAxy: Rs in the Rd field, Rm in CRm; flags and wCon untouched.
        uint32_t rs = cpuReadRegById(cpu, rd), rm = cpuReadRegById(cpu, crm);
        int64_t product;
        // crn 0 multiplies the full signed words, and crn 8 adds the low-by-low and high-by-high
        // halfword products. crn 12-15 take rm's half from crn bit 1 and rs's half from bit 0, so
        // crn 14 is rm's top half times rs's bottom half.
        if (crn == 0) product = int64_t(int32_t(rm)) * int32_t(rs);
        else if (crn == 8) product = Half(rm, false) * Half(rs, false) + Half(rm, true) * Half(rs, true);
        else if (crn >= 12) product = Half(rm, crn & 2) * Half(rs, crn & 1);
        else return false;
        // Coprocessor 0 accumulates into wR0-7 and coprocessor 1 into wR8-15; the sum wraps modulo
        // 2^64.
        s.wR[op2 + 8 * cp] += uint64_t(product);
        return true;
    }
    // Control moves need coprocessor 1 with op1, crm and op2 all zero. crn with bit 2 set (4-7,
    // 12-15) is refused before the register lookup.
    if (cp != 1 || op1 != 0 || crm != 0 || op2 != 0 || (crn & 4)) return false;
    uint32_t* field;
    uint8_t* byteField;
    if (!ControlRegister(s, crn, &field, &byteField)) return false;
    if (load) {
        cpuWriteRegById(cpu, rd, ControlValue(s, crn));  // R15 takes N, Z, C, V only
        return true;
    }
    if (crn == 0) return false;
    if (field) *field = 0;
    else *byteField = 0;
    return true;
}

bool LoadStore(unsigned cp, ArmCpu* cpu, void* userData, bool two, uint8_t n, uint8_t store, uint8_t crd, uint8_t rn,
               int32_t addressOffset, int32_t writebackOffset) {
    auto& s = *static_cast<WmmxState*>(userData);
    // Control registers move with the unconditional form and N = 0; the instruction set encodes
    // it on coprocessor 1, and coprocessor 0 takes it too.
    bool control = two;
    if (two && n) return false;
    // Bytes and halfwords take their offsets unscaled.
    int32_t scale = (!control && cp == 0) ? 1 : 4;
    uint32_t base = cpuReadRegById(cpu, rn);
    uint32_t address = base + uint32_t(addressOffset * scale);
    if (control) {
        uint32_t* field;
        uint8_t* byteField;
        if (!ControlRegister(s, crd, &field, &byteField)) return false;
        if (store) {
            uint32_t value = ControlValue(s, crd);
            if (!cpuHostMemAccess(cpu, &value, address, 4, true)) return false;
            s.wCon |= kConControl;
        } else {
            if (crd == 0) return false;
            uint32_t value;
            if (!cpuHostMemAccess(cpu, &value, address, 4, false)) return false;
            // wCon keeps the loaded word's low 2 bits and wCSSF its low 8 bits; the word fields
            // take the whole value.
            if (field) *field = value;
            else *byteField = uint8_t(crd == 1 ? value & 3 : value);
        }
    } else {
        uint64_t& reg = s.wR[crd];
        if (cp == 1) {
            uint32_t words[2] = {uint32_t(reg), uint32_t(reg >> 32)};
            // With N set, the whole 64 bits move as two words, low first; otherwise only the low
            // word moves, and a load zero-extends it. A failed access returns false before reg or
            // rn change, though the first word of a store may already be written.
            uint32_t count = n ? 2 : 1;
            for (uint32_t i = 0; i < count; ++i) {
                if (!cpuHostMemAccess(cpu, &words[i], address + 4 * i, 4, store)) return false;
            }
            if (!store) reg = n ? uint64_t(words[1]) << 32 | words[0] : words[0];
        } else if (n) {
            // Coprocessor 0 moves a halfword with N set and a byte without; either is
            // zero-extended on load.
            uint16_t half = uint16_t(reg);
            if (!cpuHostMemAccess(cpu, &half, address, 2, store)) return false;
            if (!store) reg = half;
        } else {
            uint8_t byte = uint8_t(reg);
            if (!cpuHostMemAccess(cpu, &byte, address, 1, store)) return false;
            if (!store) reg = byte;
        }
        s.wCon |= kConData;
    }
    if (writebackOffset != 0) cpuWriteRegById(cpu, rn, base + uint32_t(writebackOffset * scale));
    return true;
}

}  // namespace

// Each entry below passes the coprocessor number, 0 or 1, to the shared code; the load-store
// entries ignore their last argument.
bool wmmxCp0Xfer(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd, uint8_t crn,
                 uint8_t crm, uint8_t op2) {
    return Xfer(0, cpu, userData, two, load, op1, rd, crn, crm, op2);
}

bool wmmxCp1Xfer(ArmCpu* cpu, void* userData, bool two, uint8_t load, uint8_t op1, uint8_t rd, uint8_t crn,
                 uint8_t crm, uint8_t op2) {
    return Xfer(1, cpu, userData, two, load, op1, rd, crn, crm, op2);
}

bool wmmxCp0Cdp(ArmCpu*, void* userData, bool two, uint8_t op1, uint8_t crd, uint8_t crn, uint8_t crm, uint8_t op2) {
    return Cdp(0, userData, two, op1, crd, crn, crm, op2);
}

bool wmmxCp1Cdp(ArmCpu*, void* userData, bool two, uint8_t op1, uint8_t crd, uint8_t crn, uint8_t crm, uint8_t op2) {
    return Cdp(1, userData, two, op1, crd, crn, crm, op2);
}

bool wmmxCp0LoadStore(ArmCpu* cpu, void* userData, bool two, uint8_t n, uint8_t store, uint8_t crd, uint8_t rn,
                      int32_t addressOffset, int32_t writebackOffset, uint8_t) {
    return LoadStore(0, cpu, userData, two, n, store, crd, rn, addressOffset, writebackOffset);
}

bool wmmxCp1LoadStore(ArmCpu* cpu, void* userData, bool two, uint8_t n, uint8_t store, uint8_t crd, uint8_t rn,
                      int32_t addressOffset, int32_t writebackOffset, uint8_t) {
    return LoadStore(1, cpu, userData, two, n, store, crd, rn, addressOffset, writebackOffset);
}

bool wmmxTmcrrTmrrc(ArmCpu* cpu, void* userData, uint8_t load, uint8_t opcode, uint8_t rd, uint8_t rn, uint8_t crm) {
    // Only opcode 0 is taken. rd carries the low 32 bits and rn the high 32 bits, and only a write
    // into wR sets kConData.
    if (opcode != 0) return false;
    auto& s = *static_cast<WmmxState*>(userData);
    uint64_t& reg = s.wR[crm];
    if (load) {
        cpuWriteRegById(cpu, rd, uint32_t(reg));
        cpuWriteRegById(cpu, rn, uint32_t(reg >> 32));
    } else {
        reg = uint64_t(cpuReadRegById(cpu, rn)) << 32 | cpuReadRegById(cpu, rd);
        s.wCon |= kConData;
    }
    return true;
}

// Refuses every call.
bool wmmxCp1TwoRegRefuse(ArmCpu*, void*, uint8_t, uint8_t, uint8_t, uint8_t, uint8_t) { return false; }
