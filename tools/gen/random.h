#pragma once
// The generator's only source of chance: splitmix64, written out here so that
// a seed gives the same bytes on every compiler and library version (the
// standard distributions are free to differ between implementations).

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace parlaverse::gen {

class Rng {
public:
    explicit Rng(uint64_t seed) : m_state(seed) {}

    /// A generator for a named part of the output, independent of how much
    /// the others draw: the same seed and key always give the same stream.
    static Rng derive(uint64_t seed, std::string_view key, uint64_t index = 0) {
        uint64_t h = 0xcbf29ce484222325ULL;  // FNV-1a over the key
        for (unsigned char c : key) h = (h ^ c) * 0x100000001b3ULL;
        Rng mix(seed ^ h);
        mix.next();
        return Rng(mix.next() ^ (index * 0x9e3779b97f4a7c15ULL));
    }

    uint64_t next() {
        uint64_t z = (m_state += 0x9e3779b97f4a7c15ULL);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
        return z ^ (z >> 31);
    }

    /// 0 <= result < n (0 for n == 0).
    uint64_t below(uint64_t n) { return n ? next() % n : 0; }
    /// lo <= result <= hi.
    int64_t between(int64_t lo, int64_t hi) {
        return lo + static_cast<int64_t>(below(static_cast<uint64_t>(hi - lo) + 1));
    }
    /// True with the given chance in percent.
    bool percent(unsigned p) { return below(100) < p; }
    /// True once in n draws on average.
    bool one_in(uint64_t n) { return below(n) == 0; }

    template <typename T>
    const T& pick(const std::vector<T>& items) {
        return items[below(items.size())];
    }

    std::string hex(size_t digits) {
        static constexpr char DIGITS[] = "0123456789abcdef";
        std::string out;
        out.reserve(digits);
        for (size_t i = 0; i < digits; ++i) out += DIGITS[below(16)];
        return out;
    }

    std::string bytes(size_t n) {
        std::string out(n, '\0');
        for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(next() & 0xFF);
        return out;
    }

private:
    uint64_t m_state;
};

}  // namespace parlaverse::gen
