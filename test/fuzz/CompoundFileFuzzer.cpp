// The compound-file reader and graphic recognition of type detection on arbitrary bytes: a
// file is either refused or read, every stream it names opens inside the file's bytes or not
// at all, and nothing reads outside the input.
//
// Input: the file's bytes. Seeds: files of the test writer, with small, large and empty streams
// and a storage.

#include "platform/kemo/engine/Filters.hpp"

#include "test/fuzz/FuzzSeeds.hpp"
#include "test/platform/kemo/CompoundFileWriter.hpp"

#include <cstdlib>
#include <string>

namespace
{

const char16_t* const Names[] = {u"Equation Native",     u"WordDocument", u"1Table",
                                 u"PowerPoint Document", u"Small",        u"Large"};

std::vector<std::string> seeds()
{
    const auto asText = [](const std::vector<std::uint8_t>& bytes)
    { return std::string(bytes.begin(), bytes.end()); };
    return {asText(kemotest::compoundFile({{u"Small", {1, 2, 3}},
                                           {u"Large", std::vector<std::uint8_t>(5000, 7)},
                                           {u"1Table", {}, true},
                                           {u"WordDocument", std::vector<std::uint8_t>(20, 1)}})),
            asText(kemotest::compoundFile({}))};
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    fuzzsupport::writeSeeds(*argc, *argv, seeds());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QvStream stream(std::vector<std::uint8_t>(data, data + size));
    const QotStorage storage(stream, false);
    for (const char16_t* name : Names)
    {
        (void)storage.IsContained(name);
        if (const auto opened = storage.OpenQotStream(name, 261))
        {
            if (storage.GetError() != 0 || !storage.IsStream(name))
                std::abort();
            std::uint32_t value = 0;
            opened->ReadUInt32(value);
        }
    }
    stream.Seek(0);
    GraphicDescriptor graphic(stream, nullptr);
    graphic.Detect(false);
    return 0;
}
