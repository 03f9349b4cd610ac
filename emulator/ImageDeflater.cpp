/*
 * Compresses bytes with zlib into one growing buffer whose first kHeaderSize bytes stay reserved
 * ahead of the compressed data. Begin opens a stream, Write feeds it input, and Finish flushes it.
 * When the output fills, the buffer grows by half up to fMaxOutputSize. A zlib error or reaching
 * the cap ends the stream. After a successful Finish, next_out still marks the end of the output,
 * so Produced keeps working.
 */
#include "emulator/ImageDeflater.h"

#include <algorithm>
#include <climits>

// The starting size lies between the header size and the cap; a cap below the header size is
// raised to it.
ImageDeflater::ImageDeflater(size_t initialSize, size_t maxOutputSize)
    : fBuffer(std::clamp(initialSize, kHeaderSize, std::max(maxOutputSize, kHeaderSize))),
      fMaxOutputSize(std::max(maxOutputSize, kHeaderSize)) {}

ImageDeflater::~ImageDeflater() { End(); }

void ImageDeflater::End() {
    if (fStreamOpen) deflateEnd(&fStream);
    fStreamOpen = false;
}

size_t ImageDeflater::Produced() const {
    if (!fStream.next_out) return 0;
    // Counts only the compressed bytes, excluding the reserved header.
    return size_t(fStream.next_out - fBuffer.data()) - kHeaderSize;
}

bool ImageDeflater::Begin() {
    End();
    fStream = {};
    if (deflateInit(&fStream, Z_DEFAULT_COMPRESSION) != Z_OK) return false;
    fStreamOpen = true;
    fStream.next_out = fBuffer.data() + kHeaderSize;
    fStream.avail_out = uInt(std::min<size_t>(fBuffer.size() - kHeaderSize, UINT_MAX));
    return true;
}

bool ImageDeflater::GrowOutput() {
    const size_t produced = Produced();
    const uint64_t capacity = fBuffer.size() - kHeaderSize;
    // At (or, for a buffer handed in that large, beyond) the cap: growing could only shrink it.
    if (capacity >= fMaxOutputSize - kHeaderSize) return false;
    // The whole buffer grows by half: a 1024-byte buffer (capacity plus header) becomes 1536.
    const uint64_t grown = 3 * capacity + 3 * kHeaderSize;
    // Comparing with 2*max+1 asks whether grown/2 exceeds the cap without dividing; if so, the
    // buffer takes the cap exactly.
    const size_t newSize = grown > 2 * uint64_t{fMaxOutputSize} + 1 ? fMaxOutputSize : size_t(grown / 2);
    fBuffer.resize(newSize);
    fStream.next_out = fBuffer.data() + kHeaderSize + produced;
    fStream.avail_out = uInt(std::min<size_t>(newSize - kHeaderSize - produced, UINT_MAX));
    return true;
}

// One deflate call, after making room when the buffer is full.
bool ImageDeflater::Deflate(int flush) {
    if (fStream.avail_out == 0 && !GrowOutput()) return false;
    const int status = deflate(&fStream, flush);
    // Z_BUF_ERROR only means no progress was possible, so the caller's loop goes on.
    return status == Z_OK || status == Z_BUF_ERROR || status == Z_STREAM_END;
}

bool ImageDeflater::Write(const void* bytes, size_t length) {
    if (!fStreamOpen) return false;
    const uint8_t* next = static_cast<const uint8_t*>(bytes);
    while (length > 0) {
        // avail_in is a uInt, so large inputs are fed in pieces of at most UINT_MAX bytes.
        const uInt chunk = uInt(std::min<size_t>(length, UINT_MAX));
        fStream.next_in = const_cast<Bytef*>(next);
        fStream.avail_in = chunk;
        while (fStream.avail_in > 0) {
            if (!Deflate(Z_NO_FLUSH)) {
                End();
                return false;
            }
        }
        next += chunk;
        length -= chunk;
    }
    return true;
}

bool ImageDeflater::Finish() {
    if (!fStreamOpen) return false;
    fStream.next_in = nullptr;
    fStream.avail_in = 0;
    for (;;) {
        if (fStream.avail_out == 0 && !GrowOutput()) break;
        const int status = deflate(&fStream, Z_FINISH);
        if (status == Z_STREAM_END) {
            // Keep next_out for Output(); only zlib's own state goes.
            Bytef* end = fStream.next_out;
            End();
            fStream.next_out = end;
            return true;
        }
        if (status != Z_OK && status != Z_BUF_ERROR) break;
    }
    End();
    return false;
}
