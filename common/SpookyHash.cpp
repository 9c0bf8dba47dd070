// SpookyHash V2, written from the public-domain algorithm description.
#include "common/SpookyHash.hpp"

#include <bit>
#include <cstring>

// The loads below copy bytes straight into words, so a big-endian machine would get every word
// byte-swapped and other hashes; the build stops there instead.
static_assert(std::endian::native == std::endian::little,
              "the hash reads its input as little-endian words");

namespace
{

using u64 = std::uint64_t;
using u8 = std::uint8_t;

constexpr std::size_t NumVars = SpookyHash::NumVars;
constexpr std::size_t BlockSize = SpookyHash::BlockSize;
constexpr u64 Const = SpookyHash::Const;

// Loads in place at any alignment; the compiler turns these into plain moves.
inline u64 load64(const u8* p)
{
    // Copying into a local is defined at any address, whereas dereferencing a cast pointer needs
    // an aligned one.
    u64 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Widened with a zero upper half, so Short can add bytes shifted by 32 or more beside it without
// the two overlapping.
inline u64 load32(const u8* p)
{
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline u64 rot64(u64 x, int k)
{
    return std::rotl(x, k);
}

// The working state for messages of 192 bytes or more: seed() once, mix() for each whole block in
// message order, then endWithTail() once. Update() saves the words between calls, so a message may
// arrive in pieces.
struct State
{
    u64 h[NumVars];

    void seed(u64 seed1, u64 seed2)
    {
        // Each of the three values recurs every third word. Changing this layout changes every
        // long hash.
        h[0] = h[3] = h[6] = h[9] = seed1;
        h[1] = h[4] = h[7] = h[10] = seed2;
        h[2] = h[5] = h[8] = h[11] = Const;
    }

    // Mixes one 96-byte block into the state.
    void mix(const u8* block)
    {
        // The twelve steps below share one pattern, with indices modulo 12: step i adds d[i] to
        // word i, xors word i+10 into i+2 and word i into i+11, rotates word i, then adds word i+1
        // to i+11. Each operation can be undone, so for a given block two different states never
        // become one. Order and rotation counts are part of the result.
        u64 d[NumVars];
        std::memcpy(d, block, BlockSize);
        u64& s0 = h[0];
        u64& s1 = h[1];
        u64& s2 = h[2];
        u64& s3 = h[3];
        u64& s4 = h[4];
        u64& s5 = h[5];
        u64& s6 = h[6];
        u64& s7 = h[7];
        u64& s8 = h[8];
        u64& s9 = h[9];
        u64& s10 = h[10];
        u64& s11 = h[11];
        s0 += d[0];
        s2 ^= s10;
        s11 ^= s0;
        s0 = rot64(s0, 11);
        s11 += s1;
        s1 += d[1];
        s3 ^= s11;
        s0 ^= s1;
        s1 = rot64(s1, 32);
        s0 += s2;
        s2 += d[2];
        s4 ^= s0;
        s1 ^= s2;
        s2 = rot64(s2, 43);
        s1 += s3;
        s3 += d[3];
        s5 ^= s1;
        s2 ^= s3;
        s3 = rot64(s3, 31);
        s2 += s4;
        s4 += d[4];
        s6 ^= s2;
        s3 ^= s4;
        s4 = rot64(s4, 17);
        s3 += s5;
        s5 += d[5];
        s7 ^= s3;
        s4 ^= s5;
        s5 = rot64(s5, 28);
        s4 += s6;
        s6 += d[6];
        s8 ^= s4;
        s5 ^= s6;
        s6 = rot64(s6, 39);
        s5 += s7;
        s7 += d[7];
        s9 ^= s5;
        s6 ^= s7;
        s7 = rot64(s7, 57);
        s6 += s8;
        s8 += d[8];
        s10 ^= s6;
        s7 ^= s8;
        s8 = rot64(s8, 55);
        s7 += s9;
        s9 += d[9];
        s11 ^= s7;
        s8 ^= s9;
        s9 = rot64(s9, 54);
        s8 += s10;
        s10 += d[10];
        s0 ^= s8;
        s9 ^= s10;
        s10 = rot64(s10, 22);
        s9 += s11;
        s11 += d[11];
        s1 ^= s9;
        s10 ^= s11;
        s11 = rot64(s11, 46);
        s10 += s0;
    }

    // One pass of final mixing, which takes no input. Step i, modulo 12, adds word i+1 to i+11,
    // xors that into i+2 and rotates word i+1, so each step builds on the one before.
    void endPartial()
    {
        u64& h0 = h[0];
        u64& h1 = h[1];
        u64& h2 = h[2];
        u64& h3 = h[3];
        u64& h4 = h[4];
        u64& h5 = h[5];
        u64& h6 = h[6];
        u64& h7 = h[7];
        u64& h8 = h[8];
        u64& h9 = h[9];
        u64& h10 = h[10];
        u64& h11 = h[11];
        h11 += h1;
        h2 ^= h11;
        h1 = rot64(h1, 44);
        h0 += h2;
        h3 ^= h0;
        h2 = rot64(h2, 15);
        h1 += h3;
        h4 ^= h1;
        h3 = rot64(h3, 34);
        h2 += h4;
        h5 ^= h2;
        h4 = rot64(h4, 21);
        h3 += h5;
        h6 ^= h3;
        h5 = rot64(h5, 38);
        h4 += h6;
        h7 ^= h4;
        h6 = rot64(h6, 33);
        h5 += h7;
        h8 ^= h5;
        h7 = rot64(h7, 10);
        h6 += h8;
        h9 ^= h6;
        h8 = rot64(h8, 13);
        h7 += h9;
        h10 ^= h7;
        h9 = rot64(h9, 38);
        h8 += h10;
        h11 ^= h8;
        h10 = rot64(h10, 53);
        h9 += h11;
        h0 ^= h9;
        h11 = rot64(h11, 42);
        h10 += h0;
        h1 ^= h10;
        h0 = rot64(h0, 54);
    }

    // The version-2 end step: add the final block in, then three passes of final mixing.
    void end(const u8* block)
    {
        u64 d[NumVars];
        std::memcpy(d, block, BlockSize);
        for (std::size_t i = 0; i < NumVars; ++i)
            h[i] += d[i];
        // Callers return just h[0] and h[1], so the passes have to carry the other ten words into
        // those two.
        endPartial();
        endPartial();
        endPartial();
    }

    // The last partial block: zero-padded, its last byte the number of bytes it holds.
    void endWithTail(const u8* tail, std::size_t count)
    {
        // The zero fill keeps stray stack bytes out of the hash. A tail has at most 95 bytes,
        // which leaves the last byte free for the count: a 200-byte message mixes two blocks and
        // ends with 8 bytes and block[95] = 8. With 192 bytes the tail is empty and the block all
        // zero.
        u8 block[BlockSize] = {};
        if (count)
            std::memcpy(block, tail, count);
        block[BlockSize - 1] = static_cast<u8>(count);
        end(block);
    }
};

// Twelve steps over the four words in rotation: rotate one, add the next, xor the sum into the one
// after. It starts with h2 and h3, the words Short() has just added input to.
inline void shortMix(u64& h0, u64& h1, u64& h2, u64& h3)
{
    h2 = rot64(h2, 50);
    h2 += h3;
    h0 ^= h2;
    h3 = rot64(h3, 52);
    h3 += h0;
    h1 ^= h3;
    h0 = rot64(h0, 30);
    h0 += h1;
    h2 ^= h0;
    h1 = rot64(h1, 41);
    h1 += h2;
    h3 ^= h1;
    h2 = rot64(h2, 54);
    h2 += h3;
    h0 ^= h2;
    h3 = rot64(h3, 48);
    h3 += h0;
    h1 ^= h3;
    h0 = rot64(h0, 38);
    h0 += h1;
    h2 ^= h0;
    h1 = rot64(h1, 37);
    h1 += h2;
    h3 ^= h1;
    h2 = rot64(h2, 62);
    h2 += h3;
    h0 ^= h2;
    h3 = rot64(h3, 34);
    h3 += h0;
    h1 ^= h3;
    h0 = rot64(h0, 5);
    h0 += h1;
    h2 ^= h0;
    h1 = rot64(h1, 36);
    h1 += h2;
    h3 ^= h1;
}

// Eleven steps of xor, rotate and add. The last two update h0 and then h1, the two words that
// Short() returns.
inline void shortEnd(u64& h0, u64& h1, u64& h2, u64& h3)
{
    h3 ^= h2;
    h2 = rot64(h2, 15);
    h3 += h2;
    h0 ^= h3;
    h3 = rot64(h3, 52);
    h0 += h3;
    h1 ^= h0;
    h0 = rot64(h0, 26);
    h1 += h0;
    h2 ^= h1;
    h1 = rot64(h1, 51);
    h2 += h1;
    h3 ^= h2;
    h2 = rot64(h2, 28);
    h3 += h2;
    h0 ^= h3;
    h3 = rot64(h3, 9);
    h0 += h3;
    h1 ^= h0;
    h0 = rot64(h0, 47);
    h1 += h0;
    h2 ^= h1;
    h1 = rot64(h1, 54);
    h2 += h1;
    h3 ^= h2;
    h2 = rot64(h2, 32);
    h3 += h2;
    h0 ^= h3;
    h3 = rot64(h3, 25);
    h0 += h3;
    h1 ^= h0;
    h0 = rot64(h0, 63);
    h1 += h0;
}

} // namespace

void SpookyHash::Short(const void* message, std::size_t length, std::uint64_t* hash1,
                       std::uint64_t* hash2)
{
    const u8* p = static_cast<const u8*>(message);
    // For 50 bytes this is 18: one 32-byte round, then the 16-byte piece, and 2 bytes are left for
    // the switch.
    std::size_t remainder = length % 32;
    u64 a = *hash1;
    u64 b = *hash2;
    u64 c = Const;
    u64 d = Const;

    if (length > 15)
    {
        // Every whole 32-byte piece, then one 16-byte piece when at least that much is left.
        const u8* end = p + (length / 32) * 32;
        for (; p < end; p += 32)
        {
            // Half of the piece goes in before the mix and half after it; the second half is
            // stirred by the next shortMix() or by shortEnd().
            c += load64(p);
            d += load64(p + 8);
            shortMix(a, b, c, d);
            a += load64(p + 16);
            b += load64(p + 24);
        }
        if (remainder >= 16)
        {
            c += load64(p);
            d += load64(p + 8);
            shortMix(a, b, c, d);
            p += 16;
            remainder -= 16;
        }
    }

    // The last 0 to 15 bytes, and the length in the top byte.
    d += static_cast<u64>(length) << 56;
    // Bytes land where a little-endian load of a zero-padded piece would put them: p[0] to p[7] in
    // c, p[8] to p[14] in the low seven bytes of d, whose top byte takes the length. That length
    // fits one byte because callers pass fewer than 192. Reading by cases never touches memory
    // behind the message.
    switch (remainder)
    {
    case 15:
        d += static_cast<u64>(p[14]) << 48;
        [[fallthrough]];
    case 14:
        d += static_cast<u64>(p[13]) << 40;
        [[fallthrough]];
    case 13:
        d += static_cast<u64>(p[12]) << 32;
        [[fallthrough]];
    case 12:
        // Covers p[8] to p[11] in one load, so cases 13 to 15 add just their bytes above it before
        // falling in here.
        d += load32(p + 8);
        c += load64(p);
        break;
    case 11:
        d += static_cast<u64>(p[10]) << 16;
        [[fallthrough]];
    case 10:
        d += static_cast<u64>(p[9]) << 8;
        [[fallthrough]];
    case 9:
        d += static_cast<u64>(p[8]);
        [[fallthrough]];
    case 8:
        c += load64(p);
        break;
    case 7:
        c += static_cast<u64>(p[6]) << 48;
        [[fallthrough]];
    case 6:
        c += static_cast<u64>(p[5]) << 40;
        [[fallthrough]];
    case 5:
        c += static_cast<u64>(p[4]) << 32;
        [[fallthrough]];
    case 4:
        c += load32(p);
        break;
    case 3:
        c += static_cast<u64>(p[2]) << 16;
        [[fallthrough]];
    case 2:
        c += static_cast<u64>(p[1]) << 8;
        [[fallthrough]];
    case 1:
        c += static_cast<u64>(p[0]);
        break;
    // Nothing is read here, which is why a null message of length 0 works.
    case 0:
        c += Const;
        d += Const;
        break;
    }
    shortEnd(a, b, c, d);
    *hash1 = a;
    *hash2 = b;
}

void SpookyHash::Hash128(const void* message, std::size_t length, std::uint64_t* hash1,
                         std::uint64_t* hash2)
{
    // Final() switches at the same size; with different limits the one-shot and incremental
    // results would part.
    if (length < BufSize)
    {
        Short(message, length, hash1, hash2);
        return;
    }

    State s;
    s.seed(*hash1, *hash2);

    const u8* p = static_cast<const u8*>(message);
    // For 250 bytes, end lies 192 bytes in and 58 bytes remain for the tail.
    const u8* end = p + (length / BlockSize) * BlockSize;
    for (; p < end; p += BlockSize)
        s.mix(p);

    s.endWithTail(end, length - static_cast<std::size_t>(end - static_cast<const u8*>(message)));
    *hash1 = s.h[0];
    *hash2 = s.h[1];
}

void SpookyHash::Init(std::uint64_t seed1, std::uint64_t seed2)
{
    // Two words of _state are enough: while _length is below 192, Update() derives all twelve from
    // them and Final() reads no others. Old bytes in _data are ignored because _remainder is 0.
    _length = 0;
    _remainder = 0;
    _state[0] = seed1;
    _state[1] = seed2;
}

void SpookyHash::Update(const void* message, std::size_t length)
{
    const u8* in = static_cast<const u8*>(message);
    u8* buffer = reinterpret_cast<u8*>(_data);
    // At least 192 here means the buffer can be completed from this input; otherwise nothing is
    // mixed.
    const std::size_t newLength = length + _remainder;

    // Too short to mix: keep it for later.
    if (newLength < BufSize)
    {
        // Skips the copy for an empty piece, whose pointer may be null.
        if (length)
            std::memcpy(buffer + _remainder, in, length);
        _length += length;
        // At most 191, so it fits the byte-sized member.
        _remainder = static_cast<u8>(newLength);
        return;
    }

    State s;
    // _length must still be the total before this call: below 192 means nothing was mixed yet and
    // _state holds just the seeds. Adding length earlier would load unseeded words.
    if (_length < BufSize)
        s.seed(_state[0], _state[1]);
    else
        std::memcpy(s.h, _state, sizeof s.h);
    _length += length;

    // Complete the buffered bytes to two blocks and mix them first.
    if (_remainder)
    {
        // Never more than length, since newLength reached 192. With 100 bytes buffered and 150
        // arriving, 92 complete the buffer, two blocks are mixed and 58 bytes are kept.
        const std::size_t prefix = BufSize - _remainder;
        std::memcpy(buffer + _remainder, in, prefix);
        s.mix(buffer);
        s.mix(buffer + BlockSize);
        in += prefix;
        length -= prefix;
    }

    // Whole blocks are mixed directly from the caller's memory, without passing through the
    // buffer.
    const u8* end = in + (length / BlockSize) * BlockSize;
    for (; in < end; in += BlockSize)
        s.mix(in);

    // Keep the last partial block.
    _remainder = static_cast<u8>(length % BlockSize);
    if (_remainder)
        std::memcpy(buffer, end, _remainder);

    // All twelve words now replace the seeds, and _length, now 192 or more, tells later calls so.
    std::memcpy(_state, s.h, sizeof s.h);
}

void SpookyHash::Final(std::uint64_t* hash1, std::uint64_t* hash2) const
{
    // Below 192 bytes every byte added is still in _data, so the short form can run over it as one
    // message.
    if (_length < BufSize)
    {
        *hash1 = _state[0];
        *hash2 = _state[1];
        Short(_data, static_cast<std::size_t>(_length), hash1, hash2);
        return;
    }

    // Works on a copy, which leaves the object ready for further Update() calls.
    State s;
    std::memcpy(s.h, _state, sizeof s.h);

    const u8* data = reinterpret_cast<const u8*>(_data);
    std::size_t remainder = _remainder;
    // The buffer can hold a whole first block.
    if (remainder >= BlockSize)
    {
        // Short updates can raise the buffer to 191 bytes. With 130 waiting, 96 are mixed as an
        // ordinary block, as Hash128() would do, and 34 form the tail.
        s.mix(data);
        data += BlockSize;
        remainder -= BlockSize;
    }
    s.endWithTail(data, remainder);
    *hash1 = s.h[0];
    *hash2 = s.h[1];
}
