// The download commands: steering a running download by its task id, and a
// download that the page waits for until its file has become a mod.

#include <ranges>

#include "commands/download_services.h"
#include "commands/handlers.h"
#include "deploy/persisted_conflicts.h"
#include "downloads/download_import.h"
#include "model/codecs.h"
#include "net/endpoints.h"
#include "net/public_address.h"

namespace korvel::commands {

namespace {

// The name under which a download's import takes the game's lock: the single
// import's, so the import queues behind the user's own imports.
constexpr char kImportOperation[] = "import_mod";

downloads::DownloadImportContext download_import_context(platform::Machine const& machine, EventSink& events)
{
    downloads::DownloadImportContext context;
    context.engine = downloads::DownloadEngineContext::from(machine, events);
    context.import.context = storage::StorageContext::from(machine);
    context.import.operation = kImportOperation;
    context.recompute = [machine](std::string const& game_id) {
        return deploy::recompute_persisted_conflicts_for(storage::StorageContext::from(machine), game_id);
    };
    context.metadata_operation = "download_mod_and_import";
    context.fetch.files = machine.files;
    if (auto endpoints = net::load_endpoints(machine))
        context.fetch.service_origins = net::service_origins(*endpoints);
#ifdef KORVEL_TEST_HOOKS
    // The desktop tests give a page's picture a host name of their own and choose the address it resolves to
    // ("host:port:address", comma-separated), so that a private address is met at the socket step without a
    // name service. Only a build that carries the tests has this door; a shipped program resolves every name.
    if (auto pins = machine.environment->get("KORVEL_TEST_RESOLVE"); pins && !pins->empty()) {
        for (auto pin : std::views::split(*pins, ','))
            context.fetch.resolve.emplace_back(pin.begin(), pin.end());
    }
#endif
    return context;
}

asio::awaitable<Result<Output>> download_then_import(BlockingPool& pool, downloads::DownloadImportContext context,
    std::string url, std::string game_id, std::optional<model::WebModMetadataInput> metadata,
    std::optional<std::string> task_id)
{
    auto done = co_await downloads::download_and_import_task(
        pool, std::move(context), std::move(url), std::move(game_id), std::move(task_id), std::move(metadata));
    if (!done)
        co_return Failure(std::move(done).error());
    co_return Output::encoded(*done);
}

}

std::unique_ptr<downloads::BackgroundDownloadService> make_background_downloads(
    AsyncRuntime& runtime, platform::Machine const& machine, EventSink& events)
{
    return std::make_unique<downloads::BackgroundDownloadService>(runtime, download_import_context(machine, events));
}

void register_downloads(HandlerRegistry& handlers, platform::Machine const& machine)
{
    handlers.direct("pause_download", [](Call&, std::string task_id) { return downloads::pause_download(task_id); });
    handlers.direct("resume_download", [](Call&, std::string task_id) { return downloads::resume_download(task_id); });
    handlers.direct("cancel_download", [](Call&, std::string task_id) { return downloads::cancel_download(task_id); });
    handlers.direct("open_download_folder", [machine](Call&, std::string task_id) {
        return downloads::open_download_folder(task_id, *machine.opener);
    });
    handlers.awaited("download_mod_and_import",
        [machine](Call& call, std::string url, std::string game_id, std::optional<model::WebModMetadataInput> metadata,
            std::optional<std::string> task_id) {
            return download_then_import(call.runtime->blocking(), download_import_context(machine, call.events),
                std::move(url), std::move(game_id), std::move(metadata), std::move(task_id));
        });
}

}
