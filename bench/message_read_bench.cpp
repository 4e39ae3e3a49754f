// Cost of reading one received text as the scanner does (parse, then classify
// by "json_type"), for texts of about 1 MiB, the largest a bus message can
// carry, in the shapes that cost a JSON reader most. The target is time
// linear in the length: well under 100 ms per text of any shape.

#include <cstddef>
#include <functional>
#include <string>

#include <benchmark/benchmark.h>

#include "core/Log.h"
#include "message/BeaconScannerData.h"
#include "message/JsonText.h"

namespace {

constexpr std::size_t kTextSize = 1 << 20;

// Repeats piece inside open and close until the text is about kTextSize long.
std::string filled(const std::string& open, const std::function<std::string(std::size_t)>& piece,
                   const std::string& close)
{
    std::string text = open;
    for (std::size_t i = 0; text.size() + close.size() < kTextSize; ++i) {
        if (i > 0) {
            text += ',';
        }
        text += piece(i);
    }
    return text + close;
}

std::string manyKeys()
{
    return filled("{", [](std::size_t i) { return "\"k" + std::to_string(i) + "\":1"; },
                  R"(,"json_type":"json_type_vima_exit"})");
}

std::string oneKeyRepeated()
{
    return filled("{", [](std::size_t) { return std::string(R"("json_type":"x")"); }, "}");
}

std::string deepNesting()
{
    const std::size_t depth = JsonText::kMaxNestingDepth - 1;
    const std::string nest = std::string(depth, '[') + std::string(depth, ']');
    return filled("[", [&nest](std::size_t) { return nest; }, "]");
}

std::string deepObjects()
{
    std::string nest;
    for (std::size_t i = 0; i + 1 < JsonText::kMaxNestingDepth; ++i) {
        nest += R"({"a":)";
    }
    nest += "1" + std::string(JsonText::kMaxNestingDepth - 1, '}');
    return filled("[", [&nest](std::size_t) { return nest; }, "]");
}

std::string longString()
{
    return R"({"json_type":")" + std::string(kTextSize - 20, 'a') + "\"}";
}

std::string escapedString()
{
    std::string body;
    while (body.size() < kTextSize - 20) {
        body += "\\u00e9\\n";
    }
    return R"({"json_type":")" + body + "\"}";
}

std::string manySmallArrays()
{
    return filled("[", [](std::size_t) { return std::string("[1]"); }, "]");
}

std::string manySmallObjects()
{
    return filled("[", [](std::size_t i) { return "{\"k\":" + std::to_string(i % 10) + "}"; }, "]");
}

void readText(benchmark::State& state, const std::string& text)
{
    platform::Log::discard();
    for (auto _ : state) {
        benchmark::DoNotOptimize(BeaconScannerData::getReceiveJsonDataType(text));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
    state.counters["bytes"] = static_cast<double>(text.size());
}

}  // namespace

BENCHMARK_CAPTURE(readText, many_keys, manyKeys())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readText, one_key_repeated, oneKeyRepeated())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readText, deep_arrays, deepNesting())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readText, deep_objects, deepObjects())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readText, long_string, longString())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readText, escaped_string, escapedString())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readText, many_small_arrays, manySmallArrays())->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(readText, many_small_objects, manySmallObjects())->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
