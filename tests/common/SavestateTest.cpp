/*
 * Tests the savestate container, which is used in three steps. SavestateProbe records each chunk
 * type with its size in 32-bit words. Savestate lays out a buffer from the probe and hands out
 * chunks to fill. SavestateLoader parses a buffer back into chunks to read. The expected bytes
 * show the format: little-endian words holding a chunk count, then one type and size pair per
 * chunk in ascending type order, then the bodies in the same order. Errors print a message on
 * standard error and set a Failed flag on the chunk and its owner, so the tests capture stderr and
 * check both.
 */
#include "common/Savestate.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Writes each word low byte first, matching the savestate's layout: Bytes({0x11223344}) gives the
// bytes 44 33 22 11.
std::vector<uint8_t> Bytes(const std::vector<uint32_t>& words) {
    std::vector<uint8_t> bytes;
    for (uint32_t word : words) {
        for (int shift = 0; shift < 32; shift += 8) bytes.push_back(uint8_t(word >> shift));
    }
    return bytes;
}

std::vector<uint8_t> BufferOf(const Savestate& writer) {
    return std::vector<uint8_t>(writer.GetBuffer(), writer.GetBuffer() + writer.GetBufferSize());
}

// Runs `body` and returns what it wrote on standard error.
template <typename Body>
std::string StderrOf(Body body) {
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

// The smallest valid savestate is a chunk count of 0 with no table and no bodies, 4 bytes in all.
// Asking it for a chunk prints a message and returns null, but the loader is not marked failed.
TEST(Savestate, EmptySavestateIsTheSingleWordZero) {
    SavestateProbe probe;
    Savestate writer;
    ASSERT_TRUE(writer.Layout(probe));
    EXPECT_EQ(BufferOf(writer), Bytes({0}));

    SavestateLoader loader;
    std::vector<uint8_t> buffer = Bytes({0});
    ASSERT_TRUE(loader.Load(buffer.data(), buffer.size()));
    EXPECT_EQ(StderrOf([&] { EXPECT_EQ(loader.GetChunk(0x10), nullptr); }),
              "chunk type 0x0010 not in map\n");
    EXPECT_FALSE(loader.Failed());
}

// This buffer declares one chunk of type 0x10 with a size of 0 words. Load accepts it, and only a
// read past those zero words returns 0 and fails the loader.
TEST(Savestate, EmptyChunkParsesAndItsFirstReadFailsTheRestore) {
    std::vector<uint8_t> buffer = Bytes({1, 0x10, 0});
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(buffer.data(), buffer.size()));
    SavestateChunk* chunk = loader.GetChunk(0x10);
    ASSERT_NE(chunk, nullptr);
    EXPECT_FALSE(loader.Failed());
    EXPECT_EQ(chunk->Get32(), 0u);
    EXPECT_TRUE(loader.Failed());
}

TEST(Savestate, DamagedBuffersAreRefusedWithTheirMessage) {
    struct Case {
        const char* what;
        std::vector<uint8_t> buffer;
        const char* message;
    };
    std::vector<uint8_t> fiveBytes = Bytes({0});
    fiveBytes.push_back(0);
    // In "table cut", a count of 2 needs 4 table words but only 3 follow. In "sizes that wrap",
    // chunk 0 claims 0xFFFFFFFF words, which plus chunk 1's 2 words would wrap to 1 in 32 bits,
    // yet it is refused at chunk 0. In "spare word", one word follows the only body, and it is
    // refused rather than ignored.
    const Case cases[] = {
        {"empty", {}, "buffer is not a valid savestate: too small for header\n"},
        {"three bytes", {0, 0, 0}, "buffer is not a valid savestate: too small for header\n"},
        {"five bytes", fiveBytes, "buffer size is not a multiple of four\n"},
        {"table cut", Bytes({2, 0x10, 0, 0x20}),
         "buffer is not a valid savestate: too small for TOC\n"},
        {"count of 2^32-1", Bytes({0xFFFFFFFF, 0x10, 0}),
         "buffer is not a valid savestate: too small for TOC\n"},
        {"second chunk past the end", Bytes({2, 0x10, 1, 0x20, 2, 7, 8}),
         "buffer is not a valid savestate: too small for chunk 1 of 2\n"},
        {"sizes that wrap in 32 bits", Bytes({2, 0x10, 0xFFFFFFFF, 0x20, 2, 7, 8}),
         "buffer is not a valid savestate: too small for chunk 0 of 2\n"},
        {"spare word", Bytes({1, 0x10, 1, 7, 0}),
         "buffer is not a valid savestate: too large\n"},
    };
    for (const Case& c : cases) {
        SavestateLoader loader;
        std::string printed =
            StderrOf([&] { EXPECT_FALSE(loader.Load(c.buffer.data(), c.buffer.size())) << c.what; });
        EXPECT_EQ(printed, c.message) << c.what;
        // A refused buffer leaves the loader with no chunks.
        EXPECT_FALSE(loader.HasChunk(0x10)) << c.what;
    }
}

// A type may be requested only once per probe. The second request returns null, prints a message
// and fails the probe, after which Layout refuses the probe and the writer is left without a
// layout.
TEST(Savestate, ProbeRefusesATypeRequestedTwice) {
    SavestateProbe probe;
    ASSERT_NE(probe.GetChunk(0x10), nullptr);
    std::string printed = StderrOf([&] { EXPECT_EQ(probe.GetChunk(0x10), nullptr); });
    EXPECT_EQ(printed, "serialization error: chunk 0x00000010 requested twice\n");
    EXPECT_TRUE(probe.Failed());
    Savestate writer;
    EXPECT_FALSE(writer.Layout(probe));
    EXPECT_FALSE(writer.HasLayout());
}

TEST(Savestate, CountedStyleWritesExactBytes) {
    // quarvel's components count and write their version word themselves.
    SavestateProbe probe;
    *probe.GetChunk(0x30) += 3;
    *probe.GetChunk(0x10) += 2;
    Savestate writer;
    ASSERT_TRUE(writer.Layout(probe));
    // Chunks can be filled in any order, and the buffer still lists them by ascending type,
    // whatever order the probe saw.
    SavestateChunk* session = writer.GetChunk(0x30);
    session->Put32(1);  // version
    session->PutBlock("abcde", 5);
    // Five bytes take two words, so the version word plus the block fill the chunk's 3 words
    // exactly.
    EXPECT_EQ(session->RemainingWords(), 0u);
    SavestateChunk* cpu = writer.GetChunk(0x10);
    cpu->Put32(2);
    cpu->Put32(0xA1B2C3D4);
    EXPECT_FALSE(writer.Failed());
    // The fifth byte of the block sits alone in the last word, padded with zeros.
    EXPECT_EQ(BufferOf(writer), Bytes({2, 0x10, 2, 0x30, 3, 2, 0xA1B2C3D4, 1, 0x64636261,
                                       0x65}));
}

TEST(Savestate, VersionedStyleWritesAndChecksTheVersionWord) {
    // quarvel-vexo's components leave the version word to the container.
    SavestateProbe probe;
    // A versioned chunk starts at 1 word, the version word that the container writes. The
    // component adds its own words to that, so 0x10000 ends up with 3.
    uint32_t* scheduler = probe.GetVersionedChunk(0x10000);
    ASSERT_NE(scheduler, nullptr);
    EXPECT_EQ(*scheduler, 1u);
    *scheduler += 2;
    *probe.GetVersionedChunk(0x110) += 1;
    Savestate writer;
    ASSERT_TRUE(writer.Layout(probe));
    // The second argument is the version the container writes as the chunk's first word, and the
    // Put32 calls follow it.
    SavestateChunk* chunk = writer.GetChunk(0x10000, 0);
    chunk->Put32(11);
    chunk->Put32(12);
    writer.GetChunk(0x110, 2)->Put32(13);
    EXPECT_FALSE(writer.Failed());
    std::vector<uint8_t> buffer = BufferOf(writer);
    // 0x110 comes first, with size 2 holding version 2 and the value 13. Then comes 0x10000, with
    // size 3 holding version 0, 11 and 12.
    EXPECT_EQ(buffer, Bytes({2, 0x110, 2, 0x10000, 3, 2, 13, 0, 11, 12}));

    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(buffer.data(), buffer.size()));
    uint32_t version = 99;
    // Version 0 is accepted by a reader that passes 0. It is returned in `version`, and the chunk
    // is positioned after the version word.
    chunk = loader.GetVersionedChunk(0x10000, 0, "scheduler", version);
    ASSERT_NE(chunk, nullptr);
    EXPECT_EQ(version, 0u);
    EXPECT_EQ(chunk->Get32(), 11u);
    EXPECT_EQ(chunk->Get32(), 12u);
    EXPECT_FALSE(loader.Failed());

    std::string printed = StderrOf([&] {
        // The stored version 2 is refused by a reader that passes 1. The call returns null but
        // still reports the version and fails the loader, and the name serves only for the
        // message.
        EXPECT_EQ(loader.GetVersionedChunk(0x110, 1, "pxa rtc", version), nullptr);
    });
    EXPECT_EQ(printed, "failed to restore pxa rtc: unsupported savestate version 2\n");
    EXPECT_EQ(version, 2u);
    EXPECT_TRUE(loader.Failed());

    SavestateLoader missing;
    ASSERT_TRUE(missing.Load(buffer.data(), buffer.size()));
    printed = StderrOf([&] {
        // A missing type prints the plain lookup's message and then the versioned one, and unlike
        // plain GetChunk it fails the loader.
        EXPECT_EQ(missing.GetVersionedChunk(0x150, 0, "bcm2035", version), nullptr);
    });
    EXPECT_EQ(printed,
              "chunk type 0x0150 not in map\nfailed to restore bcm2035: missing savestate\n");
    EXPECT_TRUE(missing.Failed());
}

TEST(Savestate, EmptyVersionedChunkReadsVersionZeroAndFails) {
    std::vector<uint8_t> buffer = Bytes({1, 0x70, 0});
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(buffer.data(), buffer.size()));
    uint32_t version = 5;
    // The chunk is still returned, but its missing version word reads as 0 and fails the loader.
    EXPECT_NE(loader.GetVersionedChunk(0x70, 0, "pxaIc", version), nullptr);
    EXPECT_EQ(version, 0u);
    EXPECT_TRUE(loader.Failed());
}

TEST(Savestate, StringsAreFixedFieldsAndTooLongOnesFail) {
    SavestateProbe probe;
    *probe.GetChunk(0x1C0) += 6;
    Savestate writer;
    ASSERT_TRUE(writer.Layout(probe));
    SavestateChunk* chunk = writer.GetChunk(0x1C0);

    // An 18-character string does not fit a 16-byte field. Nothing is written, all 6 words remain,
    // and the writer stays failed.
    std::string printed = StderrOf([&] { chunk->PutString("ABCDEFGHIJKLMNOPQR", 16); });
    EXPECT_EQ(printed, "string ABCDEFGHIJKLMNOPQR exceeds length\n");
    EXPECT_TRUE(writer.Failed());
    EXPECT_EQ(chunk->RemainingWords(), 6u);

    chunk = writer.GetChunk(0x1C0);  // the failure stays with the writer
    EXPECT_TRUE(writer.Failed());
    chunk->Put32(1);
    // A 16-byte field takes 17 bytes with its terminator, rounded up to 5 words. Here "abc" is
    // followed by zeros, and together with the version word it fills all 6 words.
    chunk->PutString("abc", 16);
    EXPECT_EQ(chunk->RemainingWords(), 0u);
    EXPECT_EQ(BufferOf(writer), Bytes({1, 0x1C0, 6, 1, 0x00636261, 0, 0, 0, 0}));

    std::vector<uint8_t> buffer = BufferOf(writer);
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(buffer.data(), buffer.size()));
    SavestateChunk* read = loader.GetChunk(0x1C0);
    EXPECT_EQ(read->Get32(), 1u);
    EXPECT_EQ(read->GetString(16), "abc");
    EXPECT_EQ(read->GetString(16), "");  // past the end
    EXPECT_TRUE(loader.Failed());
}

TEST(Savestate, StringFieldWithoutTerminatorEndsAtTheFieldEnd) {
    std::vector<uint8_t> buffer = Bytes({1, 0x40, 2, 0x64636261, 0x68676665});
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(buffer.data(), buffer.size()));
    // GetString(7) reads a field of 2 words, 7 characters plus a terminator. With no zero byte in
    // the field, the string takes all 8 bytes, and this is not a failure.
    EXPECT_EQ(loader.GetChunk(0x40)->GetString(7), "abcdefgh");
    EXPECT_FALSE(loader.Failed());
}

TEST(Savestate, BlocksAdvanceByWholeWordsAndFailWithoutWriting) {
    SavestateProbe probe;
    *probe.GetChunk(0x20) += 3;
    Savestate writer;
    ASSERT_TRUE(writer.Layout(probe));
    SavestateChunk* chunk = writer.GetChunk(0x20);
    // The 5 bytes take 2 of the 3 words, leaving 1.
    chunk->PutBlock("\x01\x02\x03\x04\x05", 5);
    EXPECT_EQ(chunk->RemainingWords(), 1u);
    chunk->PutBlock("\x06\x07\x08\x09\x0A", 5);  // needs 2 words, 1 is left
    EXPECT_TRUE(chunk->Failed());
    chunk->Put32(0xFFFFFFFF);  // a failed chunk writes nothing more
    // The failed block and the Put32 after it wrote nothing, so the last word is still zero.
    EXPECT_EQ(BufferOf(writer), Bytes({1, 0x20, 3, 0x04030201, 0x05, 0}));

    std::vector<uint8_t> buffer = Bytes({1, 0x20, 2, 0x04030201, 0x05});
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(buffer.data(), buffer.size()));
    SavestateChunk* read = loader.GetChunk(0x20);
    // The marker shows exactly which bytes GetBlock touched: 5 bytes are copied, and the sixth
    // keeps the marker even though the word read also held padding.
    uint8_t block[8] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    read->GetBlock(block, 5);
    EXPECT_EQ(block[4], 0x05);
    EXPECT_EQ(block[5], 0xEE);
    // GetChunk again returns the chunk rewound to its start.
    read = loader.GetChunk(0x20);
    read->Get32();
    read->GetBlock(block, 5);  // 2 words needed, 1 left: destination untouched
    EXPECT_EQ(block[0], 0x01);
    EXPECT_TRUE(loader.Failed());
}

TEST(Savestate, RewindingKeepsAnEarlierOverrun) {
    std::vector<uint8_t> buffer = Bytes({1, 0x10, 1, 42});
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(buffer.data(), buffer.size()));
    SavestateChunk* chunk = loader.GetChunk(0x10);
    // The second Get32 runs past the one-word body. Fetching the chunk again rewinds it and clears
    // the chunk's own failure, but the loader keeps the earlier one.
    chunk->Get32();
    chunk->Get32();
    chunk = loader.GetChunk(0x10);
    EXPECT_EQ(chunk->Get32(), 42u);
    EXPECT_FALSE(chunk->Failed());
    EXPECT_TRUE(loader.Failed());
}

TEST(Savestate, RepeatedTypeKeepsItsFirstBody) {
    // Two table entries share type 0x10, with sizes 1 and 2. The lookup returns the first, whose
    // body is the word 1, while both bodies count toward the 8-word buffer size.
    std::vector<uint8_t> buffer = Bytes({2, 0x10, 1, 0x10, 2, 1, 2, 3});
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(buffer.data(), buffer.size()));
    SavestateChunk* chunk = loader.GetChunk(0x10);
    EXPECT_EQ(chunk->GetSize(), 1u);
    EXPECT_EQ(chunk->Get32(), 1u);
}

TEST(Savestate, WriterRequestsOutsideItsLayoutAreRefused) {
    Savestate writer;
    // A request before Layout returns null with its message, and so does a type the probe never
    // saw.
    EXPECT_EQ(StderrOf([&] { EXPECT_EQ(writer.GetChunk(0x10), nullptr); }),
              "tried to request chunk before probing layout\n");
    SavestateProbe probe;
    *probe.GetChunk(0x10) += 1;
    ASSERT_TRUE(writer.Layout(probe));
    EXPECT_EQ(StderrOf([&] { EXPECT_EQ(writer.GetChunk(0x20, 0), nullptr); }),
              "chunk type 0x0020 not in map\n");
}

TEST(Savestate, LoaderChunksAreReadOnlyAndUnalignedBuffersRead) {
    std::vector<uint8_t> words = Bytes({1, 0x10, 1, 0x11223344});
    std::vector<uint8_t> shifted(words.size() + 1);
    std::memcpy(shifted.data() + 1, words.data(), words.size());
    const uint8_t* unaligned = shifted.data() + 1;
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(unaligned, words.size()));
    SavestateChunk* chunk = loader.GetChunk(0x10);
    // Chunks from a loader refuse writes and fail instead. The buffer at an odd address is still
    // read correctly and is left unchanged.
    chunk->Put32(0);
    EXPECT_TRUE(chunk->Failed());
    chunk = loader.GetChunk(0x10);
    EXPECT_EQ(chunk->Get32(), 0x11223344u);
    EXPECT_EQ(std::memcmp(unaligned, words.data(), words.size()), 0);
}

// A small component of each call style, for the round trip.
struct Component {
    uint32_t a = 0, b = 0;
    std::string name;
    uint8_t raw[6] = {};

    void Probe(SavestateProbe& probe) {
        *probe.GetChunk(0x30) += 1 + 2 + 5;          // version, a, b, a 16-byte string
        *probe.GetVersionedChunk(0x10020) += 2;      // raw, 6 bytes
    }
    void Save(Savestate& writer) {
        SavestateChunk* chunk = writer.GetChunk(0x30);
        chunk->Put32(1);
        chunk->Put32(a);
        chunk->Put32(b);
        chunk->PutString(name, 16);
        writer.GetChunk(0x10020, 1)->PutBlock(raw, sizeof raw);
    }
    bool Load(SavestateLoader& loader) {
        SavestateChunk* chunk = loader.GetChunk(0x30);
        if (!chunk || chunk->Get32() != 1) return false;
        a = chunk->Get32();
        b = chunk->Get32();
        name = chunk->GetString(16);
        uint32_t version;
        chunk = loader.GetVersionedChunk(0x10020, 1, "pace", version);
        if (!chunk) return false;
        chunk->GetBlock(raw, sizeof raw);
        return !loader.Failed();
    }
};

TEST(Savestate, SaveLoadSaveGivesIdenticalBytes) {
    Component original{0x12345678, 0xFFFFFFFF, "Palm V", {1, 2, 3, 4, 5, 6}};
    SavestateProbe probe;
    original.Probe(probe);
    Savestate writer;
    ASSERT_TRUE(writer.Layout(probe));
    original.Save(writer);
    ASSERT_FALSE(writer.Failed());
    std::vector<uint8_t> first = BufferOf(writer);

    Component restored;
    SavestateLoader loader;
    ASSERT_TRUE(loader.Load(first.data(), first.size()));
    // The restored component must then write back exactly the bytes it was loaded from.
    ASSERT_TRUE(restored.Load(loader));
    EXPECT_EQ(restored.name, "Palm V");

    // The writer is rewritten in place; a longer string saved in between leaves no trace.
    Component other{1, 2, "a longer name!", {9, 9, 9, 9, 9, 9}};
    // RewindAll reuses the existing layout, so the other component must fit the same sizes. Its
    // 14-character name still fits the 16-byte field.
    writer.RewindAll();
    other.Save(writer);
    writer.RewindAll();
    restored.Save(writer);
    EXPECT_FALSE(writer.Failed());
    EXPECT_EQ(BufferOf(writer), first);
}

// Random truncations and corruptions of a valid buffer never read outside it.
TEST(Savestate, DamagedBuffersNeverCrash) {
    Component component{7, 8, "fuzz", {1, 2, 3, 4, 5, 6}};
    SavestateProbe probe;
    component.Probe(probe);
    *probe.GetChunk(0x40) += 3;
    Savestate writer;
    ASSERT_TRUE(writer.Layout(probe));
    component.Save(writer);
    writer.GetChunk(0x40)->PutBlock("0123456789", 10);
    const std::vector<uint8_t> valid = BufferOf(writer);

    // A fixed seed makes any crash reproducible with the same inputs.
    std::mt19937 random(20150103);
    const uint32_t interesting[] = {0, 1, 2, 3, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFE, 0xFFFFFFFF};
    int parsed = 0;
    testing::internal::CaptureStderr();
    for (int round = 0; round < 20000; ++round) {
        std::vector<uint8_t> damaged = valid;
        int edits = 1 + random() % 4;
        for (int e = 0; e < edits; ++e) {
            switch (random() % 4) {
                case 0:  // truncate
                    damaged.resize(random() % (damaged.size() + 1));
                    break;
                case 1:  // flip a byte
                    if (!damaged.empty()) damaged[random() % damaged.size()] ^= uint8_t(random());
                    break;
                case 2:  // an extreme value in a word, often the count or a size
                    if (damaged.size() >= 4) {
                        size_t word = random() % 2 ? random() % 7 : random() % (damaged.size() / 4);
                        uint32_t value = interesting[random() % 8];
                        std::memcpy(&damaged[word * 4], &value, 4);
                    }
                    break;
                case 3:  // extend
                    damaged.resize(damaged.size() + random() % 9, uint8_t(random()));
                    break;
            }
        }
        // An exact-size heap block, so that the sanitizer sees any read past the end.
        std::unique_ptr<uint8_t[]> exact(new uint8_t[damaged.size()]);
        if (!damaged.empty()) std::memcpy(exact.get(), damaged.data(), damaged.size());

        SavestateLoader loader;
        // Most damage is refused when the buffer is parsed, and only accepted buffers reach the
        // reads below.
        if (!loader.Load(exact.get(), damaged.size())) continue;
        ++parsed;
        Component restored;
        restored.Load(loader);
        // Type 0 is absent from the valid buffer, so it covers the not-found path unless the
        // damage creates it.
        for (SavestateChunkType type : {0x30u, 0x40u, 0x10020u, 0x0u}) {
            SavestateChunk* chunk = loader.GetChunk(type);
            if (!chunk) continue;
            char block[64];
            // A 64-byte block is larger than any chunk of the valid buffer. The rewound chunk is
            // then read word by word until it fails, which ends the loop at the latest at the
            // chunk's end.
            chunk->GetBlock(block, sizeof block);
            chunk = loader.GetChunk(type);
            chunk->GetString(3);
            while (!chunk->Failed()) chunk->Get32();
        }
    }
    // This discards every round's messages. The count checks that enough damaged buffers were
    // still accepted for the reads to be exercised.
    testing::internal::GetCapturedStderr();
    EXPECT_GT(parsed, 100);
}

}  // namespace
