/*
 * Tests the WAV layer: files the platform writes in A-law, µ-law and 16-bit PCM with fmt chunks of
 * 16, 18 or 20 bytes must decode through sox to the same samples, and sox's own files must read
 * the same through the platform. ReadVoiceData, fed from memory or a FILE stream, returns the
 * count of voice bytes and sets the encoding. It treats data without a RIFF header as raw A-law,
 * and it returns 0 for headers it refuses. ConvertVoiceFile re-encodes a whole file.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "MediaTestUtil.h"
#include "media/G711.h"
#include "media/WavFile.h"

namespace {

std::vector<int16_t> Sweep(size_t n) {
  std::vector<int16_t> s(n);
  for (size_t i = 0; i < n; ++i) {
    // The amplitude grows linearly to 32,000; at sample 6,000 of 12,000 it is 16,000.
    double amp = 32000.0 * static_cast<double>(i) / n;  // quiet to loud: every segment is used
    s[i] = static_cast<int16_t>(amp * std::sin(i * 0.37));
  }
  return s;
}

// Builds a valid header, then overwrites the format tag at byte 20, the rate at byte 24 and the
// bits per sample at byte 34, so tests can state headers BuildWavHeader itself would not write.
std::vector<uint8_t> Header(uint32_t fmtLen, uint16_t tag, uint32_t rate, uint16_t bits,
                            uint32_t dataLen) {
  std::vector<uint8_t> h(kMaxWavHeader);
  // Tag 1 is PCM and 7 is µ-law, as in WAV; any other tag builds an A-law header, and the buffer
  // is cut to the length actually written.
  h.resize(BuildWavHeader(h.data(), fmtLen, tag == 1 ? kEncPcm16 : (tag == 7 ? kEncUlaw : kEncAlaw),
                          dataLen));
  std::memcpy(&h[20], &tag, 2);
  std::memcpy(&h[24], &rate, 4);
  std::memcpy(&h[34], &bits, 2);
  return h;
}

}  // namespace

// What the platform writes, in each encoding and each fmt layout, sox reads back to the same samples.
TEST(WavFile, PlatformFilesReadBySox) {
  TempDir dir;
  std::vector<int16_t> src = Sweep(12000);
  for (int enc : {kEncAlaw, kEncUlaw, kEncPcm16}) {
    for (uint32_t fmt : {16u, 18u, 20u}) {
      SCOPED_TRACE("encoding " + std::to_string(enc) + " fmt " + std::to_string(fmt));
      std::string f = dir.File("p.wav");
      ASSERT_TRUE(WriteWavSamples(f, fmt, enc, src.data(), src.size()));
      std::vector<uint8_t> b = FileBytes(f);
      // 12 bytes of RIFF header, 8 of fmt chunk header and 8 of data chunk header make 28; with
      // fmt 18 and A-law that is 46 + 12,000.
      ASSERT_EQ(b.size(), 28 + fmt + src.size() * BytesPerSample(enc));
      EXPECT_EQ(Le32At(b, 4), b.size() - 8);
      EXPECT_EQ(Le32At(b, 16), fmt);
      std::vector<int16_t> mine = PlatformSamples(f);
      std::vector<int16_t> sox = SoxSamples(f);
      ASSERT_EQ(mine.size(), src.size());
      EXPECT_EQ(sox, mine);
      // Only 16-bit PCM gives back the source samples exactly; the G.711 encodings round them.
      if (enc == kEncPcm16) {
        EXPECT_EQ(mine, src);
      }
    }
  }
}

// A recording that ended before its first sample (the caller hung up at once) is a valid empty
// file, also when the samples come as an empty vector's null pointer.
TEST(WavFile, EmptyRecordingWithoutBuffer) {
  TempDir dir;
  for (int enc : {kEncAlaw, kEncPcm16}) {
    std::string f = dir.File("empty.wav");
    ASSERT_TRUE(WriteWavSamples(f, 16, enc, nullptr, 0));
    // 44 bytes is the 28-byte frame plus a 16-byte fmt chunk, with no samples.
    EXPECT_EQ(FileBytes(f).size(), 44u);
    EXPECT_TRUE(PlatformSamples(f).empty());
  }
}

// Files sox writes (A-law and µ-law WAVs carry a "fact" chunk before "data") read as sox reads them.
TEST(WavFile, SoxFilesReadByPlatform) {
  TempDir dir;
  struct Case {
    const char *soxEncoding;
    int encoding;
  } cases[] = {{"-e a-law", kEncAlaw}, {"-e u-law", kEncUlaw}, {"-e signed -b 16", kEncPcm16}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.soxEncoding);
    std::string f = dir.File("s.wav");
    // 1.5 s at 8 kHz is the 12,000 samples checked below.
    ASSERT_TRUE(Sh("sox -D -n -r 8000 -c 1 " + std::string(c.soxEncoding) + " " + f +
                   " synth 1.5 sine 300-3000 vol 0.8"));
    int enc = -1;
    std::vector<int16_t> mine = PlatformSamples(f, &enc);
    EXPECT_EQ(enc, c.encoding);
    EXPECT_EQ(mine.size(), 12000u);
    EXPECT_EQ(mine, SoxSamples(f));
  }
}

TEST(WavFile, RefusedAndOddHeaders) {
  struct Case {
    const char *what;
    std::vector<uint8_t> bytes;
    size_t expect;
    int encoding;
  };
  std::vector<uint8_t> body(400, 0x33);
  auto with = [&](std::vector<uint8_t> h, size_t bodyLen) {
    // Appends the first bodyLen bytes of 0x33 filler after the header.
    h.insert(h.end(), body.begin(), body.begin() + bodyLen);
    return h;
  };
  std::vector<uint8_t> listChunk = Header(16, 6, 8000, 8, 0);
  // Replace the data header with a LIST chunk of odd length (padded), then the data header.
  listChunk.resize(36);
  for (uint8_t c : std::vector<uint8_t>{'L', 'I', 'S', 'T', 3,   0,   0,   0, 'a', 'b',
                                        'c', 0,   'd', 'a', 't', 'a', 100, 0, 0,   0})
    listChunk.push_back(c);
  std::vector<uint8_t> noData = Header(16, 6, 8000, 8, 0);
  // Renaming the data chunk leaves the file with none.
  std::memcpy(&noData[36], "junk", 4);
  std::vector<Case> cases = {
      {"16 kHz", with(Header(16, 6, 16000, 8, 100), 100), 0, 0},
      {"16-bit A-law", with(Header(16, 6, 8000, 16, 100), 100), 0, 0},
      {"8-bit PCM", with(Header(16, 1, 8000, 8, 100), 100), 0, 2},
      {"unknown tag", with(Header(16, 85, 8000, 8, 100), 100), 0, 0},
      {"fmt length 18", with(Header(18, 7, 8000, 8, 100), 100), 100, 1},
      {"fmt length 20 PCM", with(Header(20, 1, 8000, 16, 100), 100), 100, 2},
      {"extra odd chunk", with(listChunk, 100), 100, 0},
      {"data longer than file", with(Header(16, 6, 8000, 8, 5000), 300), 300, 0},
      {"no data chunk", with(noData, 100), 0, 0},
      {"RIFF only", {'R', 'I', 'F', 'F'}, 0, 0},
      {"header cut in fmt",
       [] {
         auto h = Header(16, 6, 8000, 8, 100);
         h.resize(30);
         return h;
       }(),
       0, 0},
      {"fmt length below 16",
       [] {
         auto h = Header(16, 6, 8000, 8, 100);
         h[16] = 4;
         return h;
       }(),
       0, 0},
      {"empty", {}, 0, 0},
      {"raw bytes", std::vector<uint8_t>(body.begin(), body.begin() + 250), 250, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // The buffer is 16 bytes larger than the input, so its capacity never limits these reads.
    std::vector<uint8_t> buf(c.bytes.size() + 16);
    MemoryByteSource src(c.bytes.data(), c.bytes.size());
    int enc = -1;
    EXPECT_EQ(ReadVoiceData(src, buf.data(), buf.size(), enc), c.expect);
    if (c.expect) {
      EXPECT_EQ(enc, c.encoding);
      // The first byte read is filler, not header, so the returned bytes start at the data body.
      EXPECT_EQ(buf[0], 0x33);
    }
  }
}

TEST(WavFile, StreamReadHonoursCapacityAndNullStream) {
  int enc = -1;
  uint8_t buf[64];
  // A null stream reads as 0 bytes.
  EXPECT_EQ(ReadVoiceData(static_cast<FILE *>(nullptr), buf, sizeof buf, enc), 0u);
  TempDir dir;
  std::vector<uint8_t> raw(50000);
  for (size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<uint8_t>(i * 7);
  WriteBytes(dir.File("r.pcm"), raw);
  FILE *f = std::fopen(dir.File("r.pcm").c_str(), "rb");
  ASSERT_NE(f, nullptr);
  std::vector<uint8_t> got(40000);
  // Reads cross several 16,000-byte pieces and stop at the capacity.
  EXPECT_EQ(ReadVoiceData(f, got.data(), got.size(), enc), 40000u);
  // A headerless stream is reported as A-law.
  EXPECT_EQ(enc, kEncAlaw);
  EXPECT_TRUE(std::equal(got.begin(), got.end(), raw.begin()));
  std::fclose(f);
}

TEST(WavFile, ConvertVoiceFileBetweenEncodings) {
  TempDir dir;
  std::string u = dir.File("u.wav");
  ASSERT_TRUE(Sh("sox -D -n -r 8000 -c 1 -e u-law " + u + " synth 2.3 sine 100-3500 vol 0.9"));
  std::vector<int16_t> src = PlatformSamples(u);
  std::vector<uint8_t> alaw(src.size());
  AlawEncode(src.data(), src.size(), alaw.data());
  std::vector<int16_t> want(src.size());
  // The expected A-law result is the source passed through A-law encoding and decoding.
  AlawDecode(alaw.data(), alaw.size(), want.data());

  // On success ConvertVoiceFile returns the number of samples written.
  EXPECT_EQ(ConvertVoiceFile(u, dir.File("a.wav"), kEncAlaw), static_cast<long>(src.size()));
  EXPECT_EQ(SoxSamples(dir.File("a.wav")), want);
  // The optional last argument sets the fmt chunk length, 18 here.
  EXPECT_EQ(ConvertVoiceFile(u, dir.File("p.wav"), kEncPcm16, 18), static_cast<long>(src.size()));
  EXPECT_EQ(SoxSamples(dir.File("p.wav")), src);
  EXPECT_EQ(ConvertVoiceFile(dir.File("missing.wav"), dir.File("x.wav"), kEncAlaw), -1);
  // A missing source gives -1; an output that cannot be created gives -2.
  EXPECT_EQ(ConvertVoiceFile(u, dir.File("no/dir/x.wav"), kEncAlaw), -2);
}
