/*
 * Tests the Liza container format: a header of 32-bit fields over a payload that is either stored
 * or coded as literals, runs and five forms of back-copy. Containers come from LizaPack, from
 * LizaContainer around a raw payload, or from CodedContainer around a stream built token by token
 * with LizaTokenWriter. CheckedDecode must give the bytes or refuse with a reason, and
 * ReferenceDecode is the decoder its output is compared with. LizaUnpack needs kLizaOutputSlack
 * spare output bytes and can report progress, LizaEncoder codes blocks on worker threads into a
 * sink, and LizaPackToFile writes a stored or coded container to a descriptor.
 */
#include "patcher/liza.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <random>

#include "publish/liza_encoder.h"
#include "support/liza_builders.h"
#include "support/temp_folder.h"

namespace {

void Literals(LizaTokenWriter& w, const Bytes& bytes) {
    for (uint8_t b : bytes) w.Literal(b);
}

Bytes Repeat(const Bytes& piece, size_t times) {
    Bytes out;
    for (size_t i = 0; i < times; ++i) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// Five literals end most hand-built streams; a later test names five literals as the ending the
// format expects.
const Bytes kTail = BytesOf("tail!");

struct StreamCase {
    const char* name;
    Bytes container;
    Bytes expected;
};

std::vector<StreamCase> StreamCases() {
    std::vector<StreamCase> cases;
    // LizaContainer wraps a payload with its unpacked size and a flag for a coded payload; a
    // stored payload is the bytes as they are.
    cases.push_back({"StoredFiveBytes", LizaContainer(BytesOf("hello"), 5, false), BytesOf("hello")});
    {
        // An output of 4 bytes or less skips the first control word and copies what follows.
        Bytes payload = Concat({Bytes{0xAA, 0xBB, 0xCC, 0xDD}, BytesOf("abc")});
        cases.push_back({"CodedThreeBytes", LizaContainer(payload, 3, true), BytesOf("abc")});
    }
    {
        LizaTokenWriter w;
        Literals(w, {1, 2, 3, 4});
        // Offset 4 with length 10 over four produced bytes reads bytes the copy itself writes:
        // 1,2,3,4 then 1,2,3,4,1,2, and 4 + 10 + 5 = 19 bytes in all.
        w.Copy(LizaForm::Medium, 4, 10);
        Literals(w, kTail);
        cases.push_back({"OverlappingCopyRepeatsWhatItProduced", CodedContainer(w, 19),
                         Concat({{1, 2, 3, 4, 1, 2, 3, 4, 1, 2, 3, 4, 1, 2}, kTail})});
    }
    {
        LizaTokenWriter w;
        Literals(w, BytesOf("abcdef"));
        // A run of zero bytes produces nothing: 6 + 0 + 5 = 11.
        w.Run(0, 'z');
        Literals(w, kTail);
        cases.push_back({"RunOfNothing", CodedContainer(w, 11), BytesOf("abcdeftail!")});
    }
    {
        LizaTokenWriter w;
        w.Run(4095, 0x5A);
        Literals(w, kTail);
        cases.push_back({"LongestRun", CodedContainer(w, 4100), Concat({Bytes(4095, 0x5A), kTail})});
    }
    {
        std::mt19937 rng(7);
        // 131071 random bytes give the Far copy at offset 131071 something to reach: it starts at
        // the first byte and copies 2050 of them. The case name marks these as the form's largest
        // offset and length.
        Bytes history(131071);
        for (auto& b : history) b = static_cast<uint8_t>(rng());
        LizaTokenWriter w;
        Literals(w, history);
        w.Copy(LizaForm::Far, 131071, 2050);
        Literals(w, kTail);
        Bytes expected = Concat({history, Bytes(history.begin(), history.begin() + 2050), kTail});
        cases.push_back(
            {"FarthestLongestCopy", CodedContainer(w, static_cast<uint32_t>(expected.size())), expected});
    }
    {
        // Four literals in one step empty the control value; the next word is a control word.
        LizaTokenWriter w;
        Bytes first(31, 'q');
        Literals(w, first);
        w.Copy(LizaForm::Short, 4, 3);
        Literals(w, BytesOf("wxyz"));
        w.Copy(LizaForm::Near, 8, 3);
        w.Copy(LizaForm::Long, 12, 34);
        Literals(w, kTail);
        Bytes expected = first;
        // Replays a copy byte by byte, so a copy whose offset is below its length, like 12 back
        // and 34 long, reads bytes it has just appended.
        auto copy = [&](size_t offset, size_t length) {
            for (size_t i = 0; i < length; ++i) expected.push_back(expected[expected.size() - offset]);
        };
        copy(4, 3);
        Bytes wxyz = BytesOf("wxyz");
        expected.insert(expected.end(), wxyz.begin(), wxyz.end());
        copy(8, 3);
        copy(12, 34);
        expected.insert(expected.end(), kTail.begin(), kTail.end());
        cases.push_back(
            {"EveryFormAcrossGroups", CodedContainer(w, static_cast<uint32_t>(expected.size())), expected});
    }
    return cases;
}

class LizaStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LizaStream, BothDecodersGiveTheBytes) {
    const StreamCase& c = GetParam();
    // CheckedDecode must accept the container; ReferenceDecode is compared on its bytes alone.
    Decoded checked = CheckedDecode(c.container);
    ASSERT_TRUE(checked.ok) << checked.reason;
    EXPECT_EQ(checked.bytes, c.expected);
    Decoded reference = ReferenceDecode(c.container);
    EXPECT_EQ(reference.bytes, c.expected);
}

INSTANTIATE_TEST_SUITE_P(Format, LizaStream, ::testing::ValuesIn(StreamCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(LizaHeader, UnpackedSizeNeedsTheLeadingMagic) {
    Bytes c = LizaPack(BytesOf("some bytes to pack"));
    // 18 is the length of the packed text. Changing the first byte, or giving fewer bytes than a
    // header, makes the answer 0.
    EXPECT_EQ(LizaGetUnpackedSize(c), 18u);
    c[0] = 'X';
    EXPECT_EQ(LizaGetUnpackedSize(c), 0u);
    EXPECT_EQ(LizaGetUnpackedSize(Bytes{'L', 'I'}), 0u);
}

// A copy of c with v stored at byte at through LizaStore32; the rows below use it on the fields at
// 0, 4, 8 and 12.
Bytes Put32At(Bytes c, size_t at, uint32_t v) {
    LizaStore32(c.data() + at, v);
    return c;
}

// Containers that are wrong or damaged in one way each; the checked decoder refuses every one.
TEST(LizaDamage, EveryDamagedContainerIsRefused) {
    const Bytes data = BytesOf("The quick brown fox jumps over the lazy dog. The quick brown fox again.");
    const Bytes good = LizaPack(data);
    ASSERT_TRUE(CheckedDecode(good).ok);
    const uint32_t size = static_cast<uint32_t>(good.size());

    auto coded = [](auto build, uint32_t unpacked) {
        LizaTokenWriter w;
        build(w);
        return CodedContainer(w, unpacked);
    };
    struct Row {
        const char* name;
        Bytes container;
    };
    // By the row names, byte 0 holds the leading magic and byte 4 the level. Byte 8 holds where
    // the trailing magic stands, which must be the container's size and past the header. Byte 12
    // holds the unpacked size, which the payload must be able to fill; the last row's tokens give
    // only 8 of the 40 bytes it announces.
    std::vector<Row> rows = {
        {"LevelTwo", Put32At(good, 4, 2)},
        {"LeadingMagic", Put32At(good, 0, 0x41414141)},
        {"TrailingMagicNotAtTheSize", Put32At(good, 8, size - 1)},
        {"SizeFieldBeyondTheBytes", Put32At(Bytes(good.begin(), good.end() - 1), 8, size)},
        {"SizeFieldBelowTheHeader", Put32At(good, 8, 8)},
        {"TooFewBytesForAHeader", Bytes{'L', 'I', 'Z', 'A', 3, 0, 0, 0}},
        {"StoredLongerThanItsPayload", Put32At(LizaContainer(BytesOf("abc"), 3, false), 12, 100)},
        {"UnpackedSizeBeyondThePayload", Put32At(good, 12, 100000)},
        {"CopyBeforeTheStart", coded(
                                   [](auto& w) {
                                       Literals(w, BytesOf("abcd"));
                                       // Offset 9 after four bytes reaches before the output's
                                       // start.
                                       w.Copy(LizaForm::Near, 9, 3);
                                       Literals(w, kTail);
                                   },
                                   12)},
        {"CopyOffsetBelowFour", coded(
                                    [](auto& w) {
                                        Literals(w, BytesOf("abcd"));
                                        // Offset 2 is below four, which this row's name gives as
                                        // the least offset a copy may take.
                                        w.Copy(LizaForm::Short, 2, 3);
                                        Literals(w, kTail);
                                    },
                                    12)},
        {"CopyPastTheEnd", coded(
                               [](auto& w) {
                                   Literals(w, BytesOf("abcdefgh"));
                                   // 8 + 18 = 26 bytes against 12 announced, as the run below
                                   // gives 8 + 100.
                                   w.Copy(LizaForm::Medium, 4, 18);
                               },
                               12)},
        {"RunPastTheEnd", coded(
                              [](auto& w) {
                                  Literals(w, BytesOf("abcdefgh"));
                                  w.Run(100, 1);
                              },
                              12)},
        {"PayloadEndsInTheMiddle", coded([](auto& w) { Literals(w, BytesOf("abcdefgh")); }, 40)},
    };
    for (const Row& row : rows) {
        Decoded d = CheckedDecode(row.container);
        EXPECT_FALSE(d.ok) << row.name;
        EXPECT_FALSE(d.reason.empty()) << row.name;
    }
}

TEST(LizaDamage, OutputBufferWithoutSlackIsRefused) {
    Bytes c = LizaPack(BytesOf("0123456789"));
    Bytes out(10);
    // An output of exactly the unpacked size is refused; kLizaOutputSlack spare bytes past it make
    // the same container acceptable.
    EXPECT_FALSE(LizaUnpack(c, out).ok);
    out.resize(10 + kLizaOutputSlack);
    EXPECT_TRUE(LizaUnpack(c, out).ok);
}

// Flipped bytes anywhere in a container must never take the decoder outside its buffers (the
// sanitizer build watches), and a result that is accepted has the announced size.
TEST(LizaDamage, RandomCorruptionStaysInsideTheBuffers) {
    std::mt19937 rng(20261210);
    Bytes data;
    // Bytes are drawn from the literal's eight characters, mostly repeats and zeros, so the packed
    // form holds copies and runs for the damage to hit.
    for (int i = 0; i < 3000; ++i) data.push_back(static_cast<uint8_t>("abcab\0\0\xff"[rng() % 8]));
    const Bytes good = LizaPack(data);
    for (int round = 0; round < 3000; ++round) {
        Bytes c = good;
        int flips = 1 + rng() % 4;
        // Each round xors one to four bytes with a nonzero value, and about one round in five also
        // truncates the container at a random length.
        for (int i = 0; i < flips; ++i) c[rng() % c.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        if (rng() % 5 == 0) c.resize(rng() % c.size());
        // The output is sized from the damaged header, kept below a million bytes, plus the slack
        // the decoder needs.
        Bytes out(LizaGetUnpackedSize(c) % 1000000 + kLizaOutputSlack);
        LizaResult r = LizaUnpack(c, out);
        if (r.ok) {
            EXPECT_EQ(r.size, LizaGetUnpackedSize(c));
        }
    }
}

// Streams the format's own decoder takes although they do not end on five literals: the bytes up
// to the unpacked size are the same.
TEST(LizaEnd, StreamsEndingOnAMatchOrAShortLiteralStep) {
    LizaTokenWriter w1;
    // Eight literals, then a copy of 8 from 8 back, give 16 bytes and end on the match. The second
    // stream gives 8 + 6 + 2 = 16 and ends on two literals.
    Literals(w1, BytesOf("abcdefgh"));
    w1.Copy(LizaForm::Medium, 8, 8);
    Bytes endsOnMatch = CodedContainer(w1, 16);
    LizaTokenWriter w2;
    Literals(w2, BytesOf("abcdefgh"));
    w2.Copy(LizaForm::Medium, 8, 6);
    Literals(w2, BytesOf("xy"));
    Bytes endsOnShortStep = CodedContainer(w2, 16);
    for (const Bytes& c : {endsOnMatch, endsOnShortStep}) {
        Decoded checked = CheckedDecode(c);
        ASSERT_TRUE(checked.ok) << checked.reason;
        Decoded reference = ReferenceDecode(c);
        // Only the first 16 bytes are compared, so the reference output is cut to the unpacked
        // size first.
        reference.bytes.resize(16);
        EXPECT_EQ(checked.bytes, reference.bytes);
    }
}

// Makes size bytes of varied data from seed. rng() % 5 picks keys with digits, up to 299 noise
// bytes, a run of up to 4999 equal bytes, or up to 39 words. The remaining pick, once past 200000
// bytes, repeats up to 2999 bytes from 4 to about 131000 back. The result is cut to size.
Bytes Mixed(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out;
    const char* words[] = {"launcher ", "velmora ", "update ", "client ", "archive ", "\n"};
    while (out.size() < size) {
        switch (rng() % 5) {
            case 4:
                for (int i = rng() % 30; i > 0; --i) {
                    out.insert(out.end(), {'k', 'e', 'y'});
                    out.push_back(static_cast<uint8_t>('0' + rng() % 10));
                }
                break;
            case 0:
                for (int i = rng() % 300; i > 0; --i) out.push_back(static_cast<uint8_t>(rng()));
                break;
            case 1:
                out.insert(out.end(), rng() % 5000, static_cast<uint8_t>(rng()));
                break;
            case 2:
                for (int i = rng() % 40; i > 0; --i) {
                    const char* word = words[rng() % 6];
                    out.insert(out.end(), word, word + strlen(word));
                }
                break;
            default:
                if (out.size() > 200000) {
                    // from stays at least 4 back from the end; bytes copied past the old end are
                    // ones this loop has just appended.
                    size_t from = out.size() - 4 - rng() % 131000;
                    for (size_t i = 0, n = rng() % 3000; i < n; ++i) out.push_back(out[from + i]);
                }
                break;
        }
    }
    out.resize(size);
    return out;
}

TEST(LizaPack, RoundTripsThroughBothDecoders) {
    // Empty, one byte, four and five bytes, runs of zeros, mixed data of three sizes, a repeated
    // pattern and noise, each packed both coded and stored.
    std::vector<Bytes> inputs = {
        Bytes{},         Bytes{7},      BytesOf("abcd"), BytesOf("abcde"), Bytes(6, 0),
        Bytes(10000, 0), Mixed(100, 1), Mixed(70000, 2), Mixed(600000, 3), Repeat(BytesOf("abcdefgh"), 1000)};
    std::mt19937 rng(5);
    Bytes noise(50000);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    inputs.push_back(noise);
    for (const Bytes& data : inputs) {
        for (bool stored : {false, true}) {
            Bytes c = LizaPack(data, stored);
            Decoded checked = CheckedDecode(c);
            ASSERT_TRUE(checked.ok) << checked.reason << " size " << data.size();
            EXPECT_EQ(checked.bytes, data);
            EXPECT_EQ(ReferenceDecode(c).bytes, data) << "size " << data.size() << " stored " << stored;
        }
    }
}

// The progress reports of a decoding: the same bytes come out, and a report never claims more than
// was produced or consumed, so pages before produced - window may safely be let go.
TEST(LizaProgress, ReportsAreBehindTheDecoderAndChangeNothing) {
    for (bool stored : {false, true}) {
        const Bytes data = Mixed(600000, 4);
        const Bytes c = LizaPack(data, stored);
        struct Seen {
            std::vector<std::pair<size_t, size_t>> reports;
        } seen;
        // The callback gets the context pointer back and records each (produced, consumed) pair.
        // With 50000 as the first field, 600000 bytes must bring at least ten reports.
        const LizaProgress progress{50000,
                                    [](void* context, size_t produced, size_t consumed) {
                                        static_cast<Seen*>(context)->reports.emplace_back(produced, consumed);
                                    },
                                    &seen};
        Bytes out(data.size() + kLizaOutputSlack);
        LizaResult result = LizaUnpack(c, out, &progress);
        ASSERT_TRUE(result.ok) << result.reason;
        out.resize(result.size);
        EXPECT_TRUE(out == data) << stored;
        ASSERT_GE(seen.reports.size(), 10u) << stored;
        // Produced rises strictly from report to report, and neither count passes the data's or
        // the container's size.
        for (size_t i = 1; i < seen.reports.size(); ++i) {
            EXPECT_GT(seen.reports[i].first, seen.reports[i - 1].first);
            EXPECT_LE(seen.reports[i].first, data.size());
            EXPECT_LE(seen.reports[i].second, c.size());
        }
    }
}

// The coded payload of data cut into blocks of blockSize bytes on the given workers, handed over in
// pieces of step bytes.
Bytes Encode(const Bytes& data, size_t blockSize, unsigned threads, size_t step) {
    Bytes coded;
    // The encoder is told the data's size up front, and CodedSize must equal what reached the
    // sink.
    LizaEncoder encoder(data.size(),
                        [&coded](std::span<const uint8_t> piece) {
                            coded.insert(coded.end(), piece.begin(), piece.end());
                            return true;
                        },
                        {threads, blockSize});
    for (size_t at = 0; at < data.size(); at += step)
        EXPECT_TRUE(encoder.Write(std::span(data).subspan(at, std::min(step, data.size() - at))));
    EXPECT_TRUE(encoder.Finish());
    EXPECT_EQ(encoder.CodedSize(), coded.size());
    return coded;
}

// Blocks coded side by side follow one another in the stream and copy from the blocks before them; the
// code depends on the block size only, never on the workers or on how the data were handed over.
TEST(LizaEncoder, BlocksJoinIntoOneStreamWhateverTheWorkers) {
    // 900000 % 65536 = 48032, so the insert adds 17506 'r' bytes and the data end 2 bytes into a
    // 65536-byte block: 917506 = 14 * 65536 + 2.
    Bytes data = Mixed(900000, 8);
    // A block that ends within the last five bytes, and one of nothing but a run.
    data.insert(data.end(), 65536 - data.size() % 65536 + 2, 'r');
    struct Row {
        size_t blockSize;
        unsigned threads;
        size_t step;
    };
    for (const Row& row :
         {Row{65536, 1, 1000003}, Row{65536, 3, 4097}, Row{1 << 20, 2, 77777}, Row{200000, 2, 65536}}) {
        SCOPED_TRACE(::testing::Message() << "block " << row.blockSize << " threads " << row.threads);
        const Bytes coded = Encode(data, row.blockSize, row.threads, row.step);
        // The code must not change with the workers or the piece size; one worker fed everything
        // at once is the comparison.
        EXPECT_EQ(coded, Encode(data, row.blockSize, 1, data.size()));
        const Bytes container = LizaContainer(coded, static_cast<uint32_t>(data.size()), true);
        Decoded checked = CheckedDecode(container);
        ASSERT_TRUE(checked.ok) << checked.reason;
        EXPECT_TRUE(checked.bytes == data);
        EXPECT_TRUE(ReferenceDecode(container).bytes == data);
        // Mixed data must at least halve.
        EXPECT_LT(coded.size(), data.size() / 2);
    }
}

TEST(LizaEncoder, RefusesMoreOrFewerBytesThanAnnounced) {
    auto sink = [](std::span<const uint8_t>) { return true; };
    // Write refuses bytes past the announced 3, Finish refuses ending at 4 of 10, and a sink that
    // returns false makes Finish fail.
    LizaEncoder more(3, sink);
    EXPECT_FALSE(more.Write(BytesOf("abcd")));
    LizaEncoder fewer(10, sink);
    EXPECT_TRUE(fewer.Write(BytesOf("abcd")));
    EXPECT_FALSE(fewer.Finish());
    LizaEncoder refused(100000, [](std::span<const uint8_t>) { return false; }, {1, 4096});
    refused.Write(Mixed(100000, 1));
    EXPECT_FALSE(refused.Finish());
}

// A container written to a file: coded when that is smaller, stored when coding would not shrink it
// (noise) or when asked, and never a part of one when the source or the disk fails.
TEST(LizaPackToFile, StoresWhatCodingWouldNotShrink) {
    Bytes noise(300000);
    std::mt19937 rng(11);
    for (auto& b : noise) b = static_cast<uint8_t>(rng());
    const Bytes text = Mixed(300000, 12);
    struct Row {
        const char* name;
        const Bytes& data;
        LizaPacking packing;
        bool coded;
    };
    const Row rows[] = {{"TextSmaller", text, LizaPacking::Smaller, true},
                        {"NoiseSmaller", noise, LizaPacking::Smaller, false},
                        {"TextStored", text, LizaPacking::Stored, false},
                        {"NoiseCoded", noise, LizaPacking::Coded, true}};
    TempFolder folder;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string path = folder / row.name;
        // A file longer than the container: what is past its end goes.
        folder.Write(row.name, std::string(400000, 'x'));
        // The file already holds 400000 bytes, more than any container here, so a file equal to
        // containerSize shows the rest was cut.
        int fd = ::open(path.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        int calls = 0;
        // The source hands its data over in two pieces and counts its calls. Smaller reads it a
        // second time only when coding did not shrink the data and it must be stored.
        auto source = [&](const LizaEncoder::Sink& write, std::string*) {
            ++calls;
            return write(std::span(row.data).first(1000)) && write(std::span(row.data).subspan(1000));
        };
        LizaPacked packed;
        std::string error;
        ASSERT_TRUE(LizaPackToFile(fd, row.data.size(), source, row.packing, &packed, &error, {2, 65536}))
            << error;
        ::close(fd);
        EXPECT_EQ(packed.coded, row.coded);
        EXPECT_EQ(calls, row.packing == LizaPacking::Smaller && !row.coded ? 2 : 1);
        const std::string bytes = folder.Read(row.name);
        const Bytes container(bytes.begin(), bytes.end());
        EXPECT_EQ(container.size(), packed.containerSize);
        // A stored container is the data plus 36 bytes; a coded one is any other size.
        EXPECT_EQ(packed.containerSize == row.data.size() + 36, !row.coded);
        Decoded checked = CheckedDecode(container);
        ASSERT_TRUE(checked.ok) << checked.reason;
        EXPECT_TRUE(checked.bytes == row.data);
    }
    int fd = ::open((folder / "TextSmaller").c_str(), O_WRONLY);
    LizaPacked packed;
    std::string error;
    // The source's own message passes through as the error.
    auto failing = [](const LizaEncoder::Sink& write, std::string* why) {
        write(BytesOf("abc"));
        *why = "the disk went away";
        return false;
    };
    EXPECT_FALSE(LizaPackToFile(fd, 10, failing, LizaPacking::Smaller, &packed, &error));
    EXPECT_EQ(error, "the disk went away");
    error.clear();
    // Three bytes against ten announced are refused with the same message, whether coding or
    // storing.
    auto shortSource = [](const LizaEncoder::Sink& write, std::string*) { return write(BytesOf("abc")); };
    for (LizaPacking packing : {LizaPacking::Smaller, LizaPacking::Stored}) {
        EXPECT_FALSE(LizaPackToFile(fd, 10, shortSource, packing, &packed, &error));
        EXPECT_EQ(error, "changed size while it was packed");
    }
    ::close(fd);
    // Writes to /dev/full fail with ENOSPC, whose strerror text is looked for in the error.
    fd = ::open("/dev/full", O_WRONLY);
    ASSERT_GE(fd, 0);
    auto whole = [&text](const LizaEncoder::Sink& write, std::string*) { return write(text); };
    EXPECT_FALSE(LizaPackToFile(fd, text.size(), whole, LizaPacking::Smaller, &packed, &error));
    EXPECT_NE(error.find("No space left"), std::string::npos) << error;
    ::close(fd);
}

TEST(LizaPack, MixedDataUsesEveryFormAndShrinks) {
    Bytes data = Mixed(600000, 3);
    Bytes c = LizaPack(data);
    // CountTokens tallies the container's tokens by form; mixed data must use all seven and pack
    // below 60 percent.
    std::map<std::string, int> counts = CountTokens(c);
    for (const char* form : {"literal", "run", "short", "near", "medium", "long", "far"})
        EXPECT_GT(counts[form], 0) << form;
    EXPECT_LT(c.size(), data.size() * 6 / 10);
}

}  // namespace

namespace {

// Streams of random valid tokens (every form, short offsets that overlap, runs, literal stretches
// that cross group boundaries) decode to the same bytes in both decoders.
TEST(LizaRandomStreams, BothDecodersAgree) {
    std::mt19937 rng(424242);
    const LizaForm forms[] = {LizaForm::Short, LizaForm::Near, LizaForm::Medium, LizaForm::Long,
                              LizaForm::Far};
    for (int round = 0; round < 300; ++round) {
        LizaTokenWriter w;
        size_t produced = 0;
        size_t target = 20 + rng() % 20000;
        while (produced + 40 < target) {
            unsigned pick = rng() % 10;
            // Literals come first until 8 bytes exist, so every copy has history at least as far
            // back as its least offset of 4.
            if (pick < 4 || produced < 8) {
                for (int i = 1 + rng() % 40; i > 0; --i, ++produced) w.Literal(static_cast<uint8_t>(rng()));
            } else if (pick == 4) {
                // About one run in three is shorter than 8; the rest are up to 599 bytes long.
                uint32_t count = rng() % 3 == 0 ? rng() % 8 : rng() % 600;
                w.Run(count, static_cast<uint8_t>(rng()));
                produced += count;
            } else {
                LizaForm form = forms[rng() % 5];
                LizaFormLimits limits = LizaLimitsOf(form);
                // An offset is capped by the form's limit and by what exists. Half the picks take
                // 4 to 19, so copies overlap their own output, and the min keeps such picks within
                // early output.
                uint32_t maxOffset = static_cast<uint32_t>(std::min<size_t>(limits.maxOffset, produced));
                uint32_t offset = rng() % 2 ? 4 + rng() % 16 : 4 + rng() % (maxOffset - 3);
                offset = std::min(offset, maxOffset);
                // Short and Near copies are always 3 long; other forms take 3 up to their limit.
                uint32_t length = form == LizaForm::Short || form == LizaForm::Near
                                      ? 3
                                      : 3 + rng() % (limits.maxLength - 2);
                w.Copy(form, offset, length);
                produced += length;
            }
        }
        // Five literals end each stream, and produced counts every byte so it can be announced as
        // the unpacked size.
        for (int i = 0; i < 5; ++i, ++produced) w.Literal(static_cast<uint8_t>(rng()));
        Bytes c = CodedContainer(w, static_cast<uint32_t>(produced));
        Decoded reference = ReferenceDecode(c);
        // The reference output's length must equal produced, tying the writer and this count
        // together before the checked decoder is compared.
        ASSERT_EQ(reference.bytes.size(), produced) << "round " << round;
        Decoded checked = CheckedDecode(c);
        ASSERT_TRUE(checked.ok) << checked.reason << " round " << round;
        ASSERT_EQ(checked.bytes, reference.bytes) << "round " << round;
    }
}

}  // namespace
