/*
 * Turns raw 24-bit frames into pictures, shrinks and places pictures inside others, and writes PNG
 * and AVI files without any compression library. Both formats are assembled completely in byte
 * vectors by the little put helpers and reach the disk in one write, so a size or checksum is
 * computed from bytes already in memory. PNG numbers go out big-endian and AVI numbers
 * little-endian. An AviWriter gathers copies of its frames first, and write() then lays out
 * headers, frame chunks and index from them; being const, it can be called again after more frames
 * are added.
 */
#include "image_files.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace krx::demo {

namespace {

void put32be(std::vector<uint8_t>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(uint8_t(x >> s));
}
void put16le(std::vector<uint8_t>& v, uint32_t x) {
    v.push_back(uint8_t(x));
    v.push_back(uint8_t(x >> 8));
}
void put32le(std::vector<uint8_t>& v, uint32_t x) {
    put16le(v, x & 0xFFFF);
    put16le(v, x >> 16);
}
void putTag(std::vector<uint8_t>& v, const char* tag) { v.insert(v.end(), tag, tag + 4); }

// CRC-32 in the reflected form PNG uses, one table lookup per byte. The complement on entry undoes
// the one on exit, so passing an earlier result as `crc` continues the same checksum over a
// further buffer. The table is built on the first call.
uint32_t crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
    static uint32_t table[256];
    static bool ready = false;
    if (!ready) {
        for (uint32_t i = 0; i < 256; ++i) {
            uint32_t c = i;
            for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
            table[i] = c;
        }
        ready = true;
    }
    crc = ~crc;
    for (size_t i = 0; i < n; ++i) crc = table[(crc ^ p[i]) & 0xFF] ^ (crc >> 8);
    return ~crc;
}

// The length field counts the data alone, while the checksum covers the four type letters as well,
// hence the joined body. IEND, with no data, still gets length 0 and a checksum over its type.
void pngChunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put32be(out, uint32_t(data.size()));
    std::vector<uint8_t> body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    put32be(out, crc32(body.data(), body.size()));
}

bool writeFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    // The file is closed even after a short write. The result of fclose counts too, because
    // buffered bytes may reach the disk, and fail, only there.
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

}  // namespace

Picture pictureFromFrame(const uint8_t* frame, int32_t width, int32_t height, int32_t stride) {
    Picture p{width, height, std::vector<uint8_t>(size_t(width) * height * 3)};
    for (int32_t y = 0; y < height; ++y) {
        // The last row in memory is the top of the image: with height 1080, output row 0 reads
        // source row 1079. The stride covers padding that the packed picture leaves out.
        const uint8_t* src = frame + size_t(height - 1 - y) * stride;
        uint8_t* dst = &p.rgb[size_t(y) * width * 3];
        for (int32_t x = 0; x < width; ++x) {
            dst[3 * x] = src[3 * x + 2];
            dst[3 * x + 1] = src[3 * x + 1];
            dst[3 * x + 2] = src[3 * x];
        }
    }
    return p;
}

// Each output pixel is the mean of a factor x factor block. Columns and rows beyond a whole block
// are dropped: a width of 1922 at factor 4 gives 480 pixels and ignores the last two. `factor`
// must be at least 1.
void blitScaled(const Picture& src, int factor, Picture& dst, int32_t x0, int32_t y0) {
    const int32_t w = src.width / factor, h = src.height / factor;
    for (int32_t y = 0; y < h; ++y)
        for (int32_t x = 0; x < w; ++x) {
            // Clips at the right and bottom edges only, so x0 and y0 must not be negative.
            if (x0 + x >= dst.width || y0 + y >= dst.height) continue;
            for (int c = 0; c < 3; ++c) {
                int sum = 0;
                for (int dy = 0; dy < factor; ++dy)
                    for (int dx = 0; dx < factor; ++dx)
                        sum += src.rgb[(size_t(y * factor + dy) * src.width + x * factor + dx) * 3 + c];
                dst.rgb[(size_t(y0 + y) * dst.width + x0 + x) * 3 + c] = uint8_t(sum / (factor * factor));
            }
        }
}

bool writePng(const std::string& path, const Picture& picture) {
    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> ihdr;
    put32be(ihdr, uint32_t(picture.width));
    put32be(ihdr, uint32_t(picture.height));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB, no interlace
    pngChunk(out, "IHDR", ihdr);

    // Filter byte 0 before each row, then the rows in stored deflate blocks.
    std::vector<uint8_t> raw;
    // Picture rows are packed, so the row start is a plain multiple of this, with no padding to
    // skip.
    const size_t rowBytes = size_t(picture.width) * 3;
    for (int32_t y = 0; y < picture.height; ++y) {
        raw.push_back(0);
        raw.insert(raw.end(), picture.rgb.begin() + y * rowBytes, picture.rgb.begin() + (y + 1) * rowBytes);
    }
    // A zlib header: deflate with a 32 KB window. The two bytes read as 0x7801 = 30721 = 31 * 991,
    // the multiple of 31 that the format demands.
    std::vector<uint8_t> z = {0x78, 0x01};
    // The raw.empty() test lets a picture with no rows in once, to emit the one empty final block
    // that a valid stream needs; the break below then ends the loop.
    for (size_t pos = 0; pos < raw.size() || raw.empty();) {
        // A stored block has a 16-bit length, hence the limit. A 640 x 480 picture has 480 * 1921
        // = 922080 raw bytes: 14 full blocks and a last one of 4590.
        const size_t n = std::min<size_t>(65535, raw.size() - pos);
        const bool last = pos + n == raw.size();
        z.push_back(last ? 1 : 0);
        put16le(z, uint32_t(n));
        // The length is repeated with its bits inverted, which lets a decoder detect a damaged
        // block header.
        put16le(z, uint32_t(~n & 0xFFFF));
        z.insert(z.end(), raw.begin() + pos, raw.begin() + pos + n);
        pos += n;
        if (last) break;
    }
    // Adler-32 of the uncompressed bytes, filter bytes included but block headers not. Reducing at
    // each step keeps both sums below 65521, so each fits its 16-bit half.
    uint32_t a = 1, b = 0;
    for (uint8_t c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    put32be(z, (b << 16) | a);
    pngChunk(out, "IDAT", z);
    pngChunk(out, "IEND", {});
    return writeFile(path, out);
}

// Rows are rounded up to four bytes: width 5 needs 15 bytes, and (120 + 31) >> 3 = 18, masked to
// 16. The size is computed from the parameters, so it does not depend on member order.
AviWriter::AviWriter(int32_t width, int32_t height, int32_t framesPerSecond)
    : width_(width), height_(height), fps_(framesPerSecond),
      frameBytes_(uint32_t(((width * 24 + 31) >> 3) & ~3) * uint32_t(height)) {}

// Copies frameBytes_ bytes, so the caller may reuse its buffer at once but must supply rows with
// the padding counted above.
void AviWriter::addFrame(const uint8_t* frame) { frames_.emplace_back(frame, frame + frameBytes_); }

// Size fields are 32 bits wide, so the whole clip has to fit in them, and the frame rate must not
// be zero. Frames are held in memory twice or more while the file is put together.
bool AviWriter::write(const std::string& path) const {
    const uint32_t n = uint32_t(frames_.size());
    std::vector<uint8_t> hdrl;
    putTag(hdrl, "hdrl");
    // Main header.
    putTag(hdrl, "avih");
    put32le(hdrl, 56);
    put32le(hdrl, 1000000 / fps_);         // microseconds per frame
    put32le(hdrl, frameBytes_ * fps_);     // max bytes per second
    put32le(hdrl, 0);
    put32le(hdrl, 0x10);                   // has an index
    put32le(hdrl, n);
    put32le(hdrl, 0);
    put32le(hdrl, 1);
    put32le(hdrl, frameBytes_);
    put32le(hdrl, uint32_t(width_));
    put32le(hdrl, uint32_t(height_));
    for (int i = 0; i < 4; ++i) put32le(hdrl, 0);
    // Stream list: video, uncompressed DIB frames.
    std::vector<uint8_t> strl;
    putTag(strl, "strl");
    putTag(strl, "strh");
    put32le(strl, 56);
    putTag(strl, "vids");
    put32le(strl, 0);  // DIB
    put32le(strl, 0);
    put16le(strl, 0);
    put16le(strl, 0);
    put32le(strl, 0);
    // Scale and rate give the exact speed as rate / scale, here fps / 1. The microseconds in the
    // main header are rounded down, 33333 at 30 frames per second.
    put32le(strl, 1);
    put32le(strl, uint32_t(fps_));
    put32le(strl, 0);
    put32le(strl, n);
    put32le(strl, frameBytes_);
    put32le(strl, 0xFFFFFFFF);
    put32le(strl, 0);
    put16le(strl, 0);
    put16le(strl, 0);
    put16le(strl, uint32_t(width_));
    put16le(strl, uint32_t(height_));
    putTag(strl, "strf");
    put32le(strl, 40);
    put32le(strl, 40);
    put32le(strl, uint32_t(width_));
    // A positive height marks the rows as bottom-up, matching the frames as they were added.
    put32le(strl, uint32_t(height_));
    put16le(strl, 1);
    put16le(strl, 24);
    put32le(strl, 0);
    put32le(strl, frameBytes_);
    for (int i = 0; i < 4; ++i) put32le(strl, 0);
    putTag(hdrl, "LIST");
    put32le(hdrl, uint32_t(strl.size()));
    hdrl.insert(hdrl.end(), strl.begin(), strl.end());

    std::vector<uint8_t> movi;
    putTag(movi, "movi");
    std::vector<uint8_t> idx;
    for (const auto& f : frames_) {
        putTag(idx, "00db");
        put32le(idx, 0x10);  // key frame
        // Offsets count from the "movi" tag and are taken before the chunk is appended. The first
        // is 4; with 48-byte frames the second is 4 + 8 + 48 = 60.
        put32le(idx, uint32_t(movi.size()));
        put32le(idx, frameBytes_);
        putTag(movi, "00db");
        put32le(movi, frameBytes_);
        // No pad byte follows: the frame size is a multiple of four, so chunks stay on even
        // offsets as RIFF requires.
        movi.insert(movi.end(), f.begin(), f.end());
    }

    std::vector<uint8_t> riff;
    putTag(riff, "RIFF");
    // Holds the place of the total size, filled in once everything is appended.
    put32le(riff, 0);
    putTag(riff, "AVI ");
    putTag(riff, "LIST");
    put32le(riff, uint32_t(hdrl.size()));
    riff.insert(riff.end(), hdrl.begin(), hdrl.end());
    putTag(riff, "LIST");
    put32le(riff, uint32_t(movi.size()));
    riff.insert(riff.end(), movi.begin(), movi.end());
    putTag(riff, "idx1");
    put32le(riff, uint32_t(idx.size()));
    riff.insert(riff.end(), idx.begin(), idx.end());
    // The RIFF size leaves out its own tag and size field, 8 bytes. The copy uses the machine's
    // byte order, which is little-endian on Windows.
    const uint32_t riffSize = uint32_t(riff.size() - 8);
    std::memcpy(&riff[4], &riffSize, 4);
    return writeFile(path, riff);
}

}  // namespace krx::demo
