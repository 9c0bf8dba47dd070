// SpookyHash V2: a fast, non-cryptographic 128-bit hash of byte strings (public-domain
// algorithm), in a one-shot and an incremental form.
//
// The results are the published reference results of a little-endian processor: folder names
// on disk and checksums sent to the page are derived from them, so the output must never change.
//
// Threads: `Hash128` and `Short` are pure and safe from any thread. A `SpookyHash` state belongs
// to one thread at a time; nothing locks it.
#pragma once

#include <cstddef>
#include <cstdint>

class SpookyHash
{
public:
    // The hash's published names.
    // NOLINTBEGIN(readability-identifier-naming)

    /// Hashes `length` bytes at `message` (any alignment). `hash1` and `hash2` carry the two
    /// seeds in and the two 64-bit halves of the hash out. Null `message` is allowed only with
    /// `length` 0.
    static void Hash128(const void* message, std::size_t length, std::uint64_t* hash1,
                        std::uint64_t* hash2);

    /// The short form, used by `Hash128` and `Final` for fewer than 192 bytes; same contract.
    static void Short(const void* message, std::size_t length, std::uint64_t* hash1,
                      std::uint64_t* hash2);

    /// Starts an incremental hash with the two seeds.
    void Init(std::uint64_t seed1, std::uint64_t seed2);

    /// Adds `length` bytes at `message`. Pieces of any sizes give the result of `Hash128` over
    /// their concatenation.
    void Update(const void* message, std::size_t length);

    /// The two halves of the hash of everything added since `Init`. The state is left as it
    /// was, so more bytes may follow.
    void Final(std::uint64_t* hash1, std::uint64_t* hash2) const;

    // NOLINTEND(readability-identifier-naming)

    /// 12 words of state, 96 bytes a block, two blocks buffered.
    static constexpr std::size_t NumVars = 12;
    static constexpr std::size_t BlockSize = NumVars * 8;
    static constexpr std::size_t BufSize = 2 * BlockSize;
    /// Used for the padding words: odd, with irregular bits.
    static constexpr std::uint64_t Const = 0xDEADBEEFDEADBEEFULL;

private:
    std::uint64_t _data[2 * NumVars] = {}; ///< Bytes not mixed yet (fewer than BufSize).
    std::uint64_t _state[NumVars] = {};
    std::uint64_t _length = 0;   ///< Total bytes added.
    std::uint8_t _remainder = 0; ///< Bytes waiting in _data.
};
