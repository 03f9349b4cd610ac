/*
 * Renders a parsed ROM image as line-oriented text. It writes a card line, base and store lines,
 * then a line per database followed by indented record or resource lines, then a line per feature,
 * and ends with the OS version, the color-bitmap flag and chunk counts. Small helpers format
 * hexadecimal numbers, quote strings with backslash escapes and turn absent chunks into fixed
 * words.
 */
#include "RomDump.h"

#include <cstdarg>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace {

// The printf attribute lets the compiler check each call's arguments against its format string.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));

std::string Format(const char* format, ...) {
    // Longer output is cut to 511 characters, because vsnprintf truncates and terminates within
    // the buffer.
    char buffer[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Only quote and backslash are escaped, so a"b becomes "a\"b"; every other character passes
// through unchanged.
std::string Quote(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// As Python's format(value, "#x"), which writes zero as 0x0 where printf's %#x writes 0.
std::string Hex(uint32_t value) { return value ? Format("%#x", value) : "0x0"; }

// Gives the chunk's size less its header size and size adjustment, or the word missing when an
// entry has no chunk.
std::string Length(const RomChunk* chunk) {
    if (!chunk) return "missing";
    return std::to_string(int64_t(chunk->size) - chunk->headerSize - chunk->sizeAdjustment);
}

std::string Optional(const RomChunk* chunk) { return chunk ? Hex(chunk->localDataAddress) : "none"; }

}  // namespace

std::vector<uint8_t> ReadTestFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), {});
}

std::string DumpRom(const RomImageParser& rom) {
    std::string out;
    // Packs the four processor-support answers into one value: 328 is 0x10, EZ 0x20, VZ 0x40 and
    // SZ 0x80. A ROM supporting EZ and VZ prints flags=0x60, and one supporting none prints 0x0.
    const uint16_t flags = (rom.Supports328() ? 0x10 : 0) | (rom.SupportsEZ() ? 0x20 : 0) |
                           (rom.SupportsVZ() ? 0x40 : 0) | (rom.SupportsSZ() ? 0x80 : 0);
    out += "card version=" + std::to_string(rom.CardVersion()) + " flags=" + Hex(flags) +
           " name=" + Quote(rom.CardName()) + " manufacturer=" + Quote(rom.CardManufacturer()) +
           " company=" + Hex(rom.CompanyId()) + " hal=" + Hex(rom.HalId()) +
           " rom_version=" + Hex(rom.RomVersion()) + " version_string=" + Quote(rom.RomVersionString()) + "\n";
    out += "card_base=" + Hex(rom.CardBase()) + " header_position=" + Hex(rom.CardHeaderPosition()) + "\n";
    out += "store version=" + Hex(rom.StoreVersion()) + "\n";

    // The index counts databases in the order Databases() yields them, starting at 0.
    int index = 0;
    for (const RomDatabase& db : rom.Databases()) {
        out += "database index=" + std::to_string(index++) + " name=" + Quote(db.name) +
               " type=" + Hex(db.type) + " creator=" + Hex(db.creator) +
               " attributes=" + Hex(db.attributes) + " version=" + Hex(db.version) +
               " created=" + Hex(db.creationDate) + " modified=" + Hex(db.modificationDate) +
               " backup=" + Hex(db.backupDate) + " seed=" + Hex(db.uniqueIdSeed) +
               " appinfo=" + Optional(db.appInfoChunk) + " sortinfo=" + Optional(db.sortInfoChunk) +
               " entries=" + std::to_string(db.entries.size()) + "\n";
        for (const RomDbEntry& entry : db.entries) {
            if (entry.isRecord) {
                // Each set attribute is appended with a leading comma, and substr(1) drops the
                // first one. Dirty and busy give flags=dirty,busy, and no attributes print a dash.
                std::string names;
                if (entry.deleted) names += ",delete";
                if (entry.dirty) names += ",dirty";
                if (entry.busy) names += ",busy";
                if (entry.secret) names += ",secret";
                out += "  record id=" + Hex(entry.id) + " category=" + std::to_string(entry.category) +
                       " flags=" + (names.empty() ? "-" : names.substr(1)) +
                       " chunk=" + Hex(entry.localChunkId) + " length=" + Length(entry.chunk) + "\n";
            } else {
                // Resource ids print in decimal, while record ids print in hex.
                out += "  resource type=" + Hex(entry.resourceType) + " id=" + std::to_string(entry.id) +
                       " chunk=" + Hex(entry.localChunkId) + " length=" + Length(entry.chunk) + "\n";
            }
        }
    }
    for (const auto& [creator, numbers] : rom.Features()) {
        // One line is written per creator and feature number pair, in the order the nested
        // containers yield them.
        for (const auto& [number, value] : numbers) {
            out += "feature creator=" + Hex(creator) + " number=" + std::to_string(number) +
                   " value=" + Hex(value) + "\n";
        }
    }
    out += "os_version=" + Hex(rom.GetOsVersion()) + "\n";
    out += std::string("color_bitmap=") + (rom.HasColorBitmap() ? "1" : "0") + "\n";
    int free = 0;
    // Counts the chunks marked free, while chunks= counts every entry in the chunk map.
    for (const auto& [address, chunk] : rom.Chunks()) free += chunk.free ? 1 : 0;
    out += "chunks=" + std::to_string(rom.Chunks().size()) + " free=" + std::to_string(free) + "\n";
    return out;
}
