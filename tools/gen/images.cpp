#include "images.h"

#include <zlib.h>

#include <cstdint>
#include <vector>

namespace parlaverse::gen {

namespace {

void put_u32(std::string& out, uint32_t v) {
    out += static_cast<char>((v >> 24) & 0xFF);
    out += static_cast<char>((v >> 16) & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

void put_u16(std::string& out, uint16_t v) {
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
}

const Bytef* bytes_of(const std::string& s) { return reinterpret_cast<const Bytef*>(s.data()); }

void png_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<uint32_t>(data.size()));
    std::string body = std::string(type, 4) + data;
    out += body;
    put_u32(out, static_cast<uint32_t>(crc32(0L, bytes_of(body), static_cast<uInt>(body.size()))));
}

// A zlib stream of stored (uncompressed) blocks: the bytes do not depend on
// the zlib version's compressor, only on the data.
std::string zlib_stored(const std::string& data) {
    std::string out = "\x78\x01";
    size_t pos = 0;
    do {
        size_t n = std::min<size_t>(data.size() - pos, 65535);
        bool last = pos + n >= data.size();
        out += static_cast<char>(last ? 1 : 0);
        out += static_cast<char>(n & 0xFF);
        out += static_cast<char>((n >> 8) & 0xFF);
        out += static_cast<char>(~n & 0xFF);
        out += static_cast<char>((~n >> 8) & 0xFF);
        out.append(data, pos, n);
        pos += n;
    } while (pos < data.size());
    put_u32(out, static_cast<uint32_t>(adler32(1L, bytes_of(data), static_cast<uInt>(data.size()))));
    return out;
}

// Bits written most significant first, as JPEG entropy data wants them, with
// a zero byte stuffed after every 0xFF.
class BitWriter {
public:
    void put(uint32_t bits, int count) {
        for (int i = count - 1; i >= 0; --i) {
            m_byte = static_cast<uint8_t>((m_byte << 1) | ((bits >> i) & 1));
            if (++m_fill == 8) flush_byte();
        }
    }
    std::string finish() {
        while (m_fill) put(1, 1);  // pad with one-bits
        return m_out;
    }

private:
    void flush_byte() {
        m_out += static_cast<char>(m_byte);
        if (m_byte == 0xFF) m_out += '\0';
        m_byte = 0;
        m_fill = 0;
    }
    std::string m_out;
    uint8_t m_byte = 0;
    int m_fill = 0;
};

}  // namespace

std::string make_png(Rng& rng, int width, int height) {
    uint8_t a[3], b[3];
    for (int i = 0; i < 3; ++i) {
        a[i] = static_cast<uint8_t>(rng.below(256));
        b[i] = static_cast<uint8_t>(rng.below(256));
    }
    int stripe = 1 + static_cast<int>(rng.below(4));
    std::string raw;
    for (int y = 0; y < height; ++y) {
        raw += '\0';  // filter: none
        for (int x = 0; x < width; ++x) {
            const uint8_t* c = ((x + y) / stripe) % 2 ? a : b;
            raw.append(reinterpret_cast<const char*>(c), 3);
        }
    }
    std::string out = "\x89PNG\r\n\x1a\n";
    std::string ihdr;
    put_u32(ihdr, static_cast<uint32_t>(width));
    put_u32(ihdr, static_cast<uint32_t>(height));
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8 bits, RGB, deflate, no filter, no interlace
    png_chunk(out, "IHDR", ihdr);
    png_chunk(out, "IDAT", zlib_stored(raw));
    png_chunk(out, "IEND", "");
    return out;
}

std::string make_jpeg(Rng& rng, bool jfif) {
    std::string out = "\xFF\xD8";
    if (jfif) {
        out += "\xFF\xE0";
        put_u16(out, 16);
        out += std::string("JFIF\0\x01\x01\x00", 8);
        put_u16(out, 1);  // density 1:1
        put_u16(out, 1);
        out += std::string("\x00\x00", 2);  // no thumbnail
    }
    // One quantisation table: 16 for the DC term, 1 elsewhere.
    out += "\xFF\xDB";
    put_u16(out, 67);
    out += '\0';
    out += '\x10';
    out += std::string(63, '\x01');
    // Frame: 8 bits, 8x8, one component (id 1, no subsampling, table 0).
    out += "\xFF\xC0";
    put_u16(out, 11);
    out += '\x08';
    put_u16(out, 8);
    put_u16(out, 8);
    out += std::string("\x01\x01\x11\x00", 4);
    // The DC difference is coded in category 5, so that its value sets the
    // grey level; the AC table holds only the end-of-block code. Each table
    // has a single code "0" of length 1.
    const uint8_t dc_category = 5;
    for (int cls = 0; cls < 2; ++cls) {
        out += "\xFF\xC4";
        put_u16(out, 2 + 1 + 16 + 1);
        out += static_cast<char>(cls << 4);
        out += '\x01';
        out += std::string(15, '\0');
        out += static_cast<char>(cls == 0 ? dc_category : 0x00);
    }
    out += "\xFF\xDA";
    put_u16(out, 8);
    out += std::string("\x01\x01\x00\x00\x3F\x00", 6);
    // Category 5 holds -31..-16 and 16..31: five bits, the low ones as is
    // for positive values, one's complement for negative ones.
    int diff = static_cast<int>(rng.between(16, 31)) * (rng.percent(50) ? 1 : -1);
    uint32_t extra = diff > 0 ? static_cast<uint32_t>(diff) : static_cast<uint32_t>(diff + 31);
    BitWriter bits;
    bits.put(0, 1);
    bits.put(extra, dc_category);
    bits.put(0, 1);  // end of block
    out += bits.finish();
    out += "\xFF\xD9";
    return out;
}

std::string make_gif(Rng& rng) {
    std::string out = "GIF89a";
    out += std::string("\x01\x00\x01\x00", 4);  // 1x1
    out += std::string("\x80\x00\x00", 3);      // global table of 2 colours
    for (int i = 0; i < 6; ++i) out += static_cast<char>(rng.below(256));
    out += std::string("\x2C\x00\x00\x00\x00\x01\x00\x01\x00\x00", 10);  // image at 0,0, 1x1
    out += std::string("\x02\x02\x44\x01\x00", 5);                       // LZW: clear, index 0, end
    out += ';';
    return out;
}

std::string client_picture(const std::string& image) { return std::string(1, '\0') + image; }

std::string client_picture_zeroed(const std::string& jpeg) {
    std::string stored = client_picture(jpeg);
    if (stored.size() > 1) stored[1] = '\0';
    return stored;
}

}  // namespace parlaverse::gen
