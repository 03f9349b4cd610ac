// Reads a Palm OS ROM image without running it: card header, storage header, memory-manager
// heaps, the database directory with every database and its entries, and the system features.
// All values in the image are big-endian.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct RomChunk {
    enum Role : uint8_t { kInUse = 0, kEntryData = 1, kDatabaseHeader = 2, kDirectory = 3, kFree = 4 };

    uint32_t size = 0;  // including the header
    bool free = false;
    uint8_t sizeAdjustment = 0;
    uint8_t lockCount = 0;
    uint32_t handleOffset = 0;
    uint8_t owner = 0;
    uint32_t headerPosition = 0;     // image offset of the chunk header
    uint32_t localDataAddress = 0;   // local address of the data (the key in the chunk map)
    uint8_t headerSize = 0;          // 8 for heap formats 2-4, 6 for format 1
    int32_t entryIndex = -1;         // for record and resource data
    int32_t databaseIndex = -1;
    Role role = kInUse;
};

struct RomDbEntry {
    bool isRecord = false;
    uint32_t id = 0;              // record unique id (24 bits) or resource id
    uint32_t resourceType = 0;    // 0 for records
    uint8_t category = 0;         // records: attribute bits 0-3
    bool deleted = false, dirty = false, busy = false, secret = false;  // attribute bits 7-4
    uint32_t localChunkId = 0;
    const RomChunk* chunk = nullptr;  // null when no chunk has that id
};

struct RomDatabase {
    std::vector<RomDbEntry> entries;
    std::string name;
    uint32_t creator = 0, type = 0;
    uint32_t creationDate = 0, modificationDate = 0, backupDate = 0;
    uint16_t attributes = 0;
    uint16_t version = 0;
    uint32_t uniqueIdSeed = 0;
    const RomChunk* appInfoChunk = nullptr;
    const RomChunk* sortInfoChunk = nullptr;
};

class RomImageParser {
public:
    using FeatureMap = std::map<uint32_t, std::map<uint16_t, uint32_t>>;  // creator -> number -> value

    // The buffer is not owned and must outlive the parser.
    RomImageParser(const uint8_t* image, uint32_t imageSize);

    // False when the card header, the storage header or the heap list cannot be read; damaged
    // heaps and directories only yield fewer chunks and databases.
    bool Parse();
    bool ReadCardHeader();

    // Fills `chunk` from the header at image offset `position` whose local address is
    // `localAddress`; `format` is the heap format (1-4). The header must lie inside the image.
    void DecodeChunkHeader(uint32_t position, uint32_t localAddress, int format, RomChunk& chunk) const;

    bool HasDatabase(const std::string& name) const;
    uint32_t GetOsVersion() const;  // 0x00MM0m0f, 0 when the system announces none
    bool HasColorBitmap() const;

    bool Supports328() const { return fSupports328; }
    bool SupportsEZ() const { return fSupportsEZ; }
    bool SupportsVZ() const { return fSupportsVZ; }
    bool SupportsSZ() const { return fSupportsSZ; }
    uint16_t CardVersion() const { return fCardVersion; }
    const std::string& CardName() const { return fCardName; }
    const std::string& CardManufacturer() const { return fCardManufacturer; }
    uint32_t CompanyId() const { return fCompanyId; }
    uint32_t HalId() const { return fHalId; }
    uint32_t RomVersion() const { return fRomVersion; }
    const std::string& RomVersionString() const { return fRomVersionString; }
    uint16_t StoreVersion() const { return fStoreVersion; }
    uint32_t CardBase() const { return fCardBase; }
    uint32_t CardHeaderPosition() const { return fHeader; }  // image offset of the accepted header
    const std::map<uint32_t, RomChunk>& Chunks() const { return fChunks; }
    const std::vector<RomDatabase>& Databases() const { return fDatabases; }
    const FeatureMap& Features() const { return fFeatures; }
    const RomChunk* ColorBitmapChunk() const { return fColorBitmapChunk; }

private:
    bool Fits(uint64_t position, uint64_t length) const {
        return position <= fImageSize && length <= fImageSize - position;
    }
    uint8_t Read8(uint32_t position) const { return fImage[position]; }
    uint16_t Read16(uint32_t position) const;
    uint32_t Read32(uint32_t position) const;
    std::string ReadText(uint32_t position, uint32_t length) const;
    // Image offset of a local address, or -1 when it lies before the card header.
    int64_t PositionOf(uint32_t localAddress) const;
    const RomChunk* FindChunk(uint32_t localAddress) const;
    RomChunk* FindChunk(uint32_t localAddress);

    void WalkHeap(uint32_t heapPosition, uint32_t heapLocalAddress);
    void ReadDirectories(uint32_t firstDirectory);
    void ReadDatabase(RomChunk& chunk, int32_t databaseIndex, RomDatabase& database);
    void ReadFeatures(const RomChunk& chunk);

    const uint8_t* fImage;
    uint32_t fImageSize;
    uint32_t fHeader = 0;
    uint32_t fCardBase = 0;
    bool fSupports328 = false, fSupportsEZ = false, fSupportsVZ = false, fSupportsSZ = false;
    uint16_t fCardVersion = 0;
    std::string fCardName, fCardManufacturer;
    uint32_t fCompanyId = 0, fHalId = 0, fRomVersion = 0;
    std::string fRomVersionString;
    uint16_t fStoreVersion = 0;
    std::map<uint32_t, RomChunk> fChunks;
    std::vector<RomDatabase> fDatabases;
    FeatureMap fFeatures;
    const RomChunk* fColorBitmapChunk = nullptr;
};
