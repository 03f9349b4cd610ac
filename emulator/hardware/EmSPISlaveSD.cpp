/*
 * Emulates an SD card in SPI mode over the image mounted in external storage slot 0. Each clocked
 * byte goes through ByteEngine, whose fByteState moves through command frames, responses and data
 * blocks, while fCardState records idle, ready, multi-block read, or single or multi-block write.
 * A finished frame goes to ExecuteCommand, or to ExecuteAppCommand when CMD55 came just before it.
 * Both place the answer in fBuffer, which ByteEngine then sends one byte per clock. fBuffer also
 * receives command frames and written blocks, and Save and Load carry it, together with every
 * counter, in one chunk.
 */
#include "emulator/hardware/EmSPISlaveSD.h"

#include <cstdio>
#include <cstring>

#include "common/Diagnostics.h"
#include "emulator/CardImage.h"
#include "emulator/ExternalStorage.h"

namespace {

constexpr uint32_t kChunkVersion = 1;
// Six state words, plus the buffer rounded up to whole words.
constexpr uint32_t kChunkWords = 6 + (EmSPISlaveSD::kBufferSize + 3) / 4;  // 144

constexpr uint8_t kStartBlockToken = 0xFE;
constexpr uint8_t kStartMultiWriteToken = 0xFC;
constexpr uint8_t kStopTranToken = 0xFD;
constexpr uint8_t kCmd12StartByte = 0x40 | 12;
// Bytes of a CMD12 frame after its start byte: the card answers once they have gone by.
constexpr uint8_t kCmd12FrameBytes = 6;
constexpr int32_t kDataBlockFrame = 512 + 2;  // payload and CRC-16

// R1 bits.
constexpr uint8_t kR1Ready = 0x00;
constexpr uint8_t kR1Idle = 0x01;
constexpr uint8_t kR1IllegalCommand = 0x04;
constexpr uint8_t kR1ParameterError = 0x40;

// Data response tokens.
constexpr uint8_t kDataAccepted = 0xE5;
constexpr uint8_t kDataWriteError = 0x0D;

constexpr uint8_t kSCR[8] = {0x01, 0x25, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00};
constexpr uint8_t kOCR[4] = {0x00, 0xFF, 0x80, 0x00};

// CRC-16-CCITT (polynomial 0x1021, initial value 0), most significant bit first.
uint16_t Crc16(const uint8_t* bytes, size_t length) {
    // Each byte is folded into the top of the register, and eight shifts then divide the register
    // by the polynomial.
    uint16_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        crc ^= static_cast<uint16_t>(bytes[i] << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<uint16_t>(crc & 0x8000 ? crc << 1 ^ 0x1021 : crc << 1);
    }
    return crc;
}

// The SD command CRC: x^7 + x^3 + 1, most significant bit first.
uint8_t Crc7(const uint8_t* bytes, size_t length) {
    uint8_t crc = 0;
    for (size_t i = 0; i < length; ++i) {
        for (int bit = 7; bit >= 0; --bit) {
            // The feedback is the register's top bit XOR the next message bit; after the shift,
            // 0x09 adds the x^3 and 1 terms.
            bool feedback = ((crc >> 6) ^ (bytes[i] >> bit)) & 1;
            crc = static_cast<uint8_t>((crc << 1) & 0x7F);
            if (feedback) crc ^= 0x09;
        }
    }
    return crc;
}

std::array<uint8_t, 16> MakeCID() {
    std::array<uint8_t, 16> cid = {'N', 'q', 'e', 'Q', 'r', 'v', 'e', 'l',
                                   0x20, 0x00, 0x00, 0x4A, 0xEC, 0x09, 0x16, 0x00};
    // The last byte holds the CRC-7 of the first 15 bytes in its top seven bits, with bit 0 left
    // clear.
    cid[15] = static_cast<uint8_t>(Crc7(cid.data(), 15) << 1);
    return cid;
}

void UnsupportedCommand(const char* kind, unsigned index) {
    // Flushed straight away, so each unsupported command shows up in the log as it happens.
    std::fprintf(stderr, "unsupported SD %s%u\n", kind, index);
    std::fflush(stderr);
}

}  // namespace

// Exchange and Enable test this for a mounted image before any byte reaches the card.
CardImage* EmSPISlaveSD::Card() { return gExternalStorage.MountedImage(0); }

bool EmSPISlaveSD::Geometry(uint32_t blockCount, uint32_t& sizeExponent, uint32_t& sizeUnits) {
    // A card without blocks would give C_SIZE -1.
    if (blockCount == 0) return false;
    // The smallest exponent is tried first. The first k whose quotient fits C_SIZE's 12 bits must
    // also divide exactly, because a larger k could only divide if this one did. With 65536
    // blocks, k = 2..4 give 16384, 8192 and 4096, all too large, so k = 5 gives m = 2048. With
    // 16385 blocks, k = 3 gives m = 2048, but 2048 << 3 = 16384, so the call returns false.
    for (uint32_t k = 2; k <= 9; ++k) {
        uint32_t m = blockCount >> k;
        if (m > 4095) continue;
        if (m << k != blockCount) return false;
        sizeExponent = k;
        sizeUnits = m;
        return true;
    }
    // A count whose quotient at k = 9 still exceeds 4095 has no encoding.
    return false;
}

void EmSPISlaveSD::Enable() {
    // Selecting the chip starts a fresh wait for a command, but only from deselected and only with
    // an image mounted; otherwise the card stays deselected and ByteEngine ignores every byte.
    if (fByteState == kDeselected && Card()) {
        fByteState = kAwaitCommand;
        fCommandIndex = 0;
    }
}

// Only the byte-level state is dropped; fCardState, fBlockIndex and the app-command flag survive
// until the next select.
void EmSPISlaveSD::Disable() { fByteState = kDeselected; }

// Returns to power-up: idle, deselected, no ACMD pending and no CMD12 countdown.
void EmSPISlaveSD::Reset() {
    fAppCommand = false;
    fByteState = kDeselected;
    fCardState = kIdle;
    fCommandIndex = 0;
    fStopCountdown = 0;
}

uint16_t EmSPISlaveSD::Exchange(uint16_t control, uint16_t data) {
    // Only 8- and 16-bit words reach the card; any other width answers 0xFF and changes no state.
    switch (BitCount(control)) {
        case 8:
            if (!Card()) return 0;
            return ByteEngine(static_cast<uint8_t>(data));
        case 16: {
            if (!Card()) return 0;
            // The high byte goes first, following SPI's top-bit-first order; the low byte checks
            // for the card again and answers 0 without one.
            uint8_t high = ByteEngine(static_cast<uint8_t>(data >> 8));
            uint8_t low = Card() ? ByteEngine(static_cast<uint8_t>(data)) : 0;
            return static_cast<uint16_t>(high << 8 | low);
        }
        default: return 0xFF;
    }
}

// Two bytes to send: a 0xFF filler, then the R1 status.
void EmSPISlaveSD::Respond(uint8_t r1) { SetBuffer({0xFF, r1}); }

// Overwrites the buffer from the start and rewinds it; the list must fit in kBufferSize.
void EmSPISlaveSD::SetBuffer(std::initializer_list<uint8_t> bytes) {
    std::copy(bytes.begin(), bytes.end(), fBuffer.begin());
    fLength = static_cast<int32_t>(bytes.size());
    fPosition = 0;
}

// Appends after the current fLength: the data token, the payload, then its CRC-16 high byte first.
// CMD9 grows its 3-byte header by 1 + 15 + 2 bytes, to 21.
void EmSPISlaveSD::AppendDataBlock(const uint8_t* payload, size_t length) {
    // The largest response, a block read, is 3 + 1 + 512 + 2 bytes.
    EmAssert(fLength + 1 + length + 2 <= kBufferSize);
    uint8_t* out = fBuffer.data() + fLength;
    out[0] = kStartBlockToken;
    std::memcpy(out + 1, payload, length);
    uint16_t crc = Crc16(payload, length);
    out[1 + length] = static_cast<uint8_t>(crc >> 8);
    out[2 + length] = static_cast<uint8_t>(crc);
    fLength += static_cast<int32_t>(length + 3);
}

// Bytes 0..3 of the received frame, most significant first; byte 4, the frame's CRC, is not read
// here.
uint32_t EmSPISlaveSD::Argument() const {
    return uint32_t{fBuffer[0]} << 24 | uint32_t{fBuffer[1]} << 16 | uint32_t{fBuffer[2]} << 8 |
           fBuffer[3];
}

// Called from kLoadNextBlock during a multi-block read, this rebuilds the buffer as token, block
// and CRC.
void EmSPISlaveSD::LoadNextReadBlock() {
    fLength = 0;
    fPosition = 0;
    CardImage* card = Card();
    uint32_t blocks = card->BlocksTotal();
    if (blocks == 0) {
        // Only a restored read on an empty image gets here; end it.
        fCardState = kReady;
        Respond(kR1ParameterError);
        return;
    }
    // A multi-block read runs on past the last block into block 0, as the hardware counter does.
    uint32_t block = fBlockIndex % blocks;
    // For example, with 100 blocks, index 99 sends block 99 and the next call sends block 0.
    ++fBlockIndex;
    AppendDataBlock(card->Data() + size_t{block} * CardImage::kBlockSize, CardImage::kBlockSize);
}

uint8_t EmSPISlaveSD::ByteEngine(uint8_t in) {
    // The card state as this byte arrived. The switch routes by it even when ExecuteCommand or a
    // CMD12 changes fCardState during the same byte.
    const CardState entryState = fCardState;
    uint8_t out = 0xFF;

    // The countdown starts at 6 on CMD12's start byte and falls to 1 over the next five frame
    // bytes. The sixth byte returns this 0xFF filler and ends the read, so the seventh byte sends
    // R1 from position 1 and the card then waits for a command.
    if (entryState == kMultiRead && fStopCountdown != 0) {
        if (--fStopCountdown == 0) {
            // CMD12's R1 comes after one stuff byte.
            SetBuffer({0xFF, kR1Ready});
            fPosition = 1;
            fByteState = kSendResponse;
            fCardState = kReady;
            return 0xFF;
        }
    }
    bool forcedFrame = false;
    // During a multi-block read, the CMD12 start byte starts the countdown while the switch below
    // keeps sending the block.
    if (entryState == kMultiRead && in == kCmd12StartByte) {
        fStopCountdown = kCmd12FrameBytes;
        forcedFrame = true;
    }

    switch (fByteState) {
        case kDeselected: break;
        case kAwaitCommand:
            // A byte of the form 01xxxxxx starts a frame and carries the command index; 0xFF
            // fillers and other bytes leave the card waiting.
            if (forcedFrame || (in & 0xC0) == 0x40) {
                fByteState = kReceiveFrame;
                fCommandIndex = in & 0x3F;
                // Five more bytes follow: four argument bytes and one CRC byte.
                fLength = 5;
                fPosition = 0;
            }
            break;
        case kReceiveFrame:
            fBuffer[fPosition++] = in;
            if (fPosition == fLength) {
                // CMD55 set fAppCommand, so exactly one following command is taken as an ACMD.
                if (fAppCommand) {
                    fAppCommand = false;
                    ExecuteAppCommand();
                } else {
                    ExecuteCommand();
                }
                // Both executors leave their response in fBuffer, starting at position 0.
                fByteState = kSendResponse;
            }
            break;
        case kSendResponse:
            out = fBuffer[fPosition++];
            // The next byte state follows the card state: a multi-block read loads its next block,
            // a write waits for its data token, and anything else waits for a command.
            if (fPosition == fLength) {
                if (entryState == kMultiRead) {
                    fByteState = kLoadNextBlock;
                } else if (entryState == kSingleWrite || entryState == kMultiWrite) {
                    fByteState = kAwaitDataToken;
                } else {
                    fByteState = kAwaitCommand;
                }
            }
            break;
        case kAwaitDataToken:
            // 0xFE starts a block in either kind of write, while 0xFC does so only in a
            // multi-block write. 0xFD ends a multi-block write at once. Any other byte, such as
            // 0xFF filler, is skipped.
            if (in == kStartBlockToken || (in == kStartMultiWriteToken && entryState == kMultiWrite)) {
                fByteState = kReceiveData;
                fLength = kDataBlockFrame;
                fPosition = 0;
            } else if (in == kStopTranToken && entryState == kMultiWrite) {
                fByteState = kAwaitCommand;
                fCardState = kReady;
            }
            break;
        case kReceiveData:
            // 514 bytes fill the buffer: the payload, then its CRC.
            fBuffer[fPosition++] = in;
            if (fPosition == fLength) {
                fLength = 0;
                fPosition = 0;
                // The block's CRC is not checked: Palm OS sends none that mean anything.
                bool written = Card()->Write(fBuffer.data(), fBlockIndex);
                // A stored block in a multi-block write advances the index and answers accepted
                // plus one 0xFF. The card stays in kMultiWrite, so the next token is awaited
                // afterwards.
                if (entryState == kMultiWrite && written) {
                    ++fBlockIndex;
                    SetBuffer({kDataAccepted, 0xFF});
                } else {
                    // A write that runs past the last block ends the transfer with an error
                    // rather than wrapping round onto block 0.
                    SetBuffer({written ? kDataAccepted : kDataWriteError, 0xFF});
                    // On failure the error token goes out alone, because fLength 1 leaves the
                    // trailing 0xFF unsent.
                    if (!written) fLength = 1;
                    fCardState = kReady;
                }
                fByteState = kSendResponse;
            }
            break;
        case kLoadNextBlock:
            // This byte answers 0xFF while the block loads, and the data token leads the next
            // byte.
            fByteState = kSendResponse;
            LoadNextReadBlock();
            break;
    }
    return out;
}

void EmSPISlaveSD::ExecuteCommand() {
    // Until CMD1 or ACMD41 moves the card out of kIdle, the commands that test this answer R1 idle
    // and do nothing else.
    const bool idle = fCardState == kIdle;
    const uint32_t argument = Argument();
    // For example, argument 0x400 and argument 0x5FF both address block 2.
    const uint32_t block = argument >> 9;  // byte addressing; the offset in the block is ignored
    const uint32_t blocks = Card()->BlocksTotal();

    switch (fCommandIndex) {
        case 0: Respond(kR1Idle); break;
        case 1:
            fCardState = kReady;
            Respond(kR1Ready);
            break;
        case 5: Respond(kR1IllegalCommand); break;
        case 9: {
            if (idle) return Respond(kR1Idle);
            uint32_t k, m;
            if (!Geometry(blocks, k, m)) return Respond(kR1ParameterError);
            // The CSD holds the unit count less one and the exponent less two, so 65536 blocks
            // give C_SIZE 2047 and C_SIZE_MULT 3.
            const uint32_t cSize = m - 1, cSizeMult = k - 2;
            // C_SIZE's 12 bits span bytes 6 to 8 (top two, middle eight, bottom two), and
            // C_SIZE_MULT's 3 bits span bytes 9 and 10. These 15 bytes go out as a data block
            // after R1.
            const uint8_t csd[15] = {
                0x00, 0x0E, 0x00, 0x5A, 0x5B, 0x59,
                static_cast<uint8_t>(0x80 | cSize >> 10),
                static_cast<uint8_t>(cSize >> 2),
                static_cast<uint8_t>(cSize << 6 | 0x2D),
                static_cast<uint8_t>(0xD8 | cSizeMult >> 1),
                static_cast<uint8_t>(cSizeMult << 7),
                0x00, 0x0A, 0x40, 0x00};
            SetBuffer({0xFF, kR1Ready, 0xFF});
            AppendDataBlock(csd, sizeof csd);
            break;
        }
        case 10: {
            if (idle) return Respond(kR1Idle);
            // Built once, on first use, and reused after that.
            static const std::array<uint8_t, 16> kCID = MakeCID();
            SetBuffer({0xFF, kR1Ready, 0xFF});
            AppendDataBlock(kCID.data(), kCID.size());
            break;
        }
        case 13:
            // An R2 answer: R1 followed by a zero second status byte.
            if (idle) SetBuffer({0xFF, kR1Idle, 0x00});
            else SetBuffer({0xFF, kR1Ready, 0x00});
            break;
        case 16:
            if (idle) return Respond(kR1Idle);
            // Only a block length equal to CardImage::kBlockSize is accepted.
            Respond(argument == CardImage::kBlockSize ? kR1Ready : kR1ParameterError);
            break;
        case 17:
            if (idle) return Respond(kR1Idle);
            // A start block past the image's end is refused before any data state begins.
            if (block >= blocks) return Respond(kR1ParameterError);
            SetBuffer({0xFF, kR1Ready, 0xFF});
            AppendDataBlock(Card()->Data() + size_t{block} * CardImage::kBlockSize,
                            CardImage::kBlockSize);
            break;
        case 18:
            if (idle) return Respond(kR1Idle);
            if (block >= blocks) return Respond(kR1ParameterError);
            // R1 goes out first; ByteEngine then sends block after block from fBlockIndex until a
            // CMD12 arrives.
            fCardState = kMultiRead;
            fStopCountdown = 0;
            fBlockIndex = block;
            Respond(kR1Ready);
            break;
        case 24:
        case 25:
            if (idle) return Respond(kR1Idle);
            if (block >= blocks) return Respond(kR1ParameterError);
            fBlockIndex = block;
            // ByteEngine routes by this card state, so the data token is awaited once R1 has gone
            // out.
            fCardState = fCommandIndex == 24 ? kSingleWrite : kMultiWrite;
            Respond(kR1Ready);
            break;
        case 55:
            // Only the flag is set here; ByteEngine clears it when the next frame completes.
            fAppCommand = true;
            Respond(kR1Ready);
            break;
        case 58:
            // R3: R1 followed by the four OCR bytes, with no data token.
            SetBuffer({0xFF, kR1Ready, kOCR[0], kOCR[1], kOCR[2], kOCR[3]});
            break;
        default:
            UnsupportedCommand("CMD", fCommandIndex);
            Respond(kR1IllegalCommand);
            break;
    }
}

void EmSPISlaveSD::ExecuteAppCommand() {
    // The same idle rule as in ExecuteCommand applies to each ACMD except 41.
    const bool idle = fCardState == kIdle;
    switch (fCommandIndex) {
        case 13: {
            if (idle) return Respond(kR1Idle);
            static constexpr uint8_t kStatus[64] = {};
            // An R2 answer of R1 plus a zero byte, then a 0xFF filler, then 64 zero status bytes
            // as a data block.
            SetBuffer({0xFF, kR1Ready, 0x00, 0xFF});
            AppendDataBlock(kStatus, sizeof kStatus);
            break;
        }
        case 23:
            if (idle) return Respond(kR1Idle);
            Respond(kR1Ready);
            break;
        case 41:
            // ACMD41 is the second way out of idle, and it answers ready at once.
            fCardState = kReady;
            Respond(kR1Ready);
            break;
        case 51:
            if (idle) return Respond(kR1Idle);
            SetBuffer({0xFF, kR1Ready, 0xFF});
            // The 8-byte SCR goes out as a data block after R1 and a filler.
            AppendDataBlock(kSCR, sizeof kSCR);
            break;
        default:
            UnsupportedCommand("ACMD", fCommandIndex);
            Respond(kR1IllegalCommand);
            break;
    }
}

void EmSPISlaveSD::Save(SavestateProbe& probe) {
    // Adds this card's kChunkWords to the probe's total for the chunk type.
    if (uint32_t* words = probe.GetChunk(kChunkType)) *words += kChunkWords;
}

void EmSPISlaveSD::Save(Savestate& savestate) {
    SavestateChunk* chunk = savestate.GetChunk(kChunkType);
    if (!chunk) return;
    chunk->Put32(kChunkVersion);
    // Four byte-sized values share one word: byte state in the top byte, then card state, then
    // command index, with the stop countdown in the low byte.
    chunk->Put32(uint32_t{fByteState} << 24 | uint32_t{fCardState} << 16 |
                 uint32_t{fCommandIndex} << 8 | fStopCountdown);
    chunk->Put32(static_cast<uint32_t>(fLength));
    chunk->Put32(static_cast<uint32_t>(fPosition));
    chunk->Put32(fBlockIndex);
    chunk->Put32(fAppCommand ? 1 : 0);
    // The whole buffer is saved, so a restored card resumes in the middle of a response or a
    // block.
    chunk->PutBlock(fBuffer.data(), fBuffer.size());
}

void EmSPISlaveSD::Load(SavestateLoader& loader) {
    // Without this chunk the card keeps its current state.
    if (!loader.HasChunk(kChunkType)) return;
    SavestateChunk* chunk = loader.GetChunk(kChunkType);
    if (!chunk) return;
    // Only chunk versions up to 1 are read.
    if (chunk->Get32() > kChunkVersion) {
        Log("unable to restore SPISlaveSD: unsupported savestate version");
        loader.SetFailed();
        return;
    }
    uint32_t states = chunk->Get32();
    auto length = static_cast<int32_t>(chunk->Get32());
    auto position = static_cast<int32_t>(chunk->Get32());
    uint32_t blockIndex = chunk->Get32();
    uint32_t appCommand = chunk->Get32();
    std::array<uint8_t, kBufferSize> buffer{};
    chunk->GetBlock(buffer.data(), buffer.size());
    // A single check after all the reads catches a truncated chunk.
    if (chunk->Failed()) {
        Log("unable to restore SPISlaveSD: damaged savestate");
        loader.SetFailed();
        return;
    }

    const uint8_t byteState = static_cast<uint8_t>(states >> 24);
    const uint8_t cardState = static_cast<uint8_t>(states >> 16);
    const uint8_t commandIndex = static_cast<uint8_t>(states >> 8);
    const uint8_t stopCountdown = static_cast<uint8_t>(states);
    // The states that index the buffer need a byte left to send or fill.
    const bool indexing = byteState == kReceiveFrame || byteState == kSendResponse ||
                          byteState == kReceiveData;
    // Each packed state must be one that ByteEngine handles, the index must fit in six bits, the
    // countdown cannot exceed the CMD12 frame, and 0 <= position <= length <= kBufferSize.
    // ByteEngine reads and writes fBuffer[fPosition] relying on these bounds.
    const bool valid = byteState <= kLoadNextBlock && cardState <= kMultiWrite &&
                       commandIndex < 64 && stopCountdown <= kCmd12FrameBytes && length >= 0 &&
                       length <= int32_t{kBufferSize} && position >= 0 && position <= length &&
                       (!indexing || position < length);
    if (!valid) {
        Log("unable to restore SPISlaveSD: invalid buffer or state");
        loader.SetFailed();
        return;
    }
    // Assigned only after every check has passed, so a refused chunk leaves the live card
    // untouched.
    fByteState = static_cast<ByteState>(byteState);
    fCardState = static_cast<CardState>(cardState);
    fCommandIndex = commandIndex;
    fStopCountdown = stopCountdown;
    fLength = length;
    fPosition = position;
    fBlockIndex = blockIndex;
    fAppCommand = appCommand != 0;
    fBuffer = buffer;
}
