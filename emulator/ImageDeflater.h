// The growing zlib stream into which a session image is compressed: a 12-byte header that the
// image writer fills, then the compressed payload. The buffer grows by half whenever deflate
// fills it, up to 128 MiB in all; an image that does not fit then is refused.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include <zlib.h>

class ImageDeflater {
public:
    static constexpr size_t kHeaderSize = 12;
    static constexpr size_t kMaxOutputSize = 0x8000000;  // header included

    // A zero-filled buffer of `initialSize` bytes (at least the header, at most the cap);
    // `maxOutputSize` is lowered by tests only.
    explicit ImageDeflater(size_t initialSize, size_t maxOutputSize = kMaxOutputSize);
    ~ImageDeflater();
    ImageDeflater(const ImageDeflater&) = delete;
    ImageDeflater& operator=(const ImageDeflater&) = delete;

    // Starts the zlib stream (header and Adler-32 trailer around the deflate data).
    bool Begin();
    // Compresses the bytes, growing the buffer as needed. A failure ends the stream.
    bool Write(const void* bytes, size_t length);
    // Flushes the stream to its end.
    bool Finish();
    // Replaces the full buffer by one half as large again (or the cap); false at the cap.
    bool GrowOutput();

    uint8_t* Header() { return fBuffer.data(); }
    // The header and the compressed bytes produced so far.
    std::span<const uint8_t> Output() const { return {fBuffer.data(), kHeaderSize + Produced()}; }
    size_t Capacity() const { return fBuffer.size(); }

private:
    size_t Produced() const;
    bool Deflate(int flush);
    void End();

    std::vector<uint8_t> fBuffer;
    size_t fMaxOutputSize;
    z_stream fStream{};
    bool fStreamOpen = false;
};
