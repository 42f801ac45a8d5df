// The mod list of 5,000 mods answered through the loopback host, asked with
// `Accept-Encoding: br` against asked without it. The answer is as large as
// `get_game_mods` gives for 5,000 mods (about 1.8 MB of JSON); the command
// port answers it at once, so the figure is the host's own. On loopback an
// answer is sent as it is, so the goal is a `ratio` of at most 1.2.

#include <memory>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bench_ratio.h"
#include "platform/machine.h"
#include "shell/host/loopback_host.h"

namespace korvel::bench {
namespace {

constexpr int kServedMods = 5'000;

std::string list_answer()
{
    nlohmann::ordered_json mods = nlohmann::ordered_json::array();
    for (int mod = 0; mod < kServedMods; ++mod) {
        auto name = fmt::format("Mod {:04}", mod);
        mods.push_back({{"id", name}, {"name", name}, {"fileName", name},
            {"path", fmt::format("/home/player/.local/share/korvel/mods/Bar Quest/{}", name)}, {"enabled", mod % 2 == 0},
            {"kind", "directory"}, {"sizeBytes", 1000 + mod}, {"fileCount", 12}, {"modType", "目录模组"},
            {"description", std::string(120, 'd')}, {"loadOrderIndex", mod}, {"sequence", mod + 1},
            {"imageFiles", nlohmann::ordered_json::array()}});
    }
    return mods.dump();
}

class FixedAnswer final : public CommandPort {
public:
    explicit FixedAnswer(std::string answer)
        : m_answer(std::move(answer))
    {
    }
    void invoke(std::string const&, std::string, CallOrigin, CommandReply reply) override
    {
        reply(CommandAnswer::json(m_answer));
    }

private:
    std::string m_answer;
};

void BM_ServedListWithBrotliAgainstWithout(benchmark::State& state)
{
    FixedAnswer port(list_answer());
    auto machine = platform::linux_machine();
    shell::LoopbackHost host(shell::AssetTable({}), machine.folders);
    host.set_command_port(port);
    if (auto started = host.start(0); !started) {
        state.SkipWithError(started.error().c_str());
        return;
    }
    std::thread loop([&] { host.run(); });
    auto ask = [&](char const* encoding) -> Result<void> {
        httplib::Client client("127.0.0.1", host.port());
        client.set_decompress(false);
        client.set_read_timeout(60, 0);
        httplib::Headers headers {{"X-Korvel-Token", host.token()}, {"Accept-Encoding", encoding}};
        auto answer = client.Post("/ipc/get_game_mods", headers, R"({"gameId":"bench"})", "application/json");
        if (!answer || answer->status != 200)
            return fail_text("the host did not answer");
        benchmark::DoNotOptimize(answer->body.data());
        return {};
    };
    AgainstTool run;
    run.reset = [] {};
    run.ours = [&] { return ask("gzip, deflate, br"); };
    run.reference = [&] { return ask("identity"); };
    run.files = kServedMods;
    run.goal = 1.2;
    measure_against_tool(state, run);
    host.exit(0);
    loop.join();
}

BENCHMARK(BM_ServedListWithBrotliAgainstWithout)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(9);

}
}
