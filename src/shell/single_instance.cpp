/*
 * Makes this process the one running instance by taking a lock in a folder, then listens for the
 * arguments of later starts and passes them to a callback. acquire() returns any failure as an
 * error, while acquire_alone() goes on unguarded unless another instance holds the lock. The
 * returned object owns the lock, so the caller keeps it while the guard should last.
 */
#include "shell/single_instance.h"

#include <nlohmann/json.hpp>

#include "base/json/json.h"
#include "base/log.h"

namespace korvel::shell {

namespace {

auto logger()
{
    return log::get("korvel_lib");
}

}

Result<std::filesystem::path> SingleInstance::default_folder(platform::Environment const& environment)
{
    return platform::instance_folder(environment);
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire(std::filesystem::path const& folder,
    std::vector<std::string> const& args, SecondStart on_second_start, Role& role)
{
    auto lock = TRY(platform::InstanceLock::take(folder));
    // A null lock without an error means that another instance holds it.
    if (!lock) {
        role = Role::Second;
        // Bytes that are not valid UTF-8 become replacement characters; the default handler would
        // throw on them.
        TRY(platform::tell_instance_holder(
            folder, nlohmann::json(args).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)));
        return std::unique_ptr<SingleInstance>();
    }
    role = Role::First;
    return listen_as_first(std::move(lock), std::move(on_second_start));
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::acquire_alone(platform::Environment const& environment,
    SecondStart on_second_start)
{
    auto folder = default_folder(environment);
    if (!folder) {
        logger()->warn("single_instance: not guarded: {}", folder.error());
        return std::unique_ptr<SingleInstance>();
    }
    auto lock = platform::InstanceLock::take(*folder);
    // Only a lock held elsewhere ends this start; an error in taking it falls through to the
    // unguarded case below.
    if (lock && !*lock)
        return fail_text(kAlreadyRunningText);
    auto guard = lock ? listen_as_first(std::move(*lock), std::move(on_second_start)) : fail_text(lock.error());
    if (!guard) {
        logger()->warn("single_instance: not guarded: {}", guard.error());
        return std::unique_ptr<SingleInstance>();
    }
    return guard;
}

Result<std::unique_ptr<SingleInstance>> SingleInstance::listen_as_first(std::unique_ptr<platform::InstanceLock> lock,
    SecondStart on_second_start)
{
    std::unique_ptr<SingleInstance> guard(new SingleInstance());
    guard->m_lock = std::move(lock);
    TRY(guard->m_lock->listen([on_second_start = std::move(on_second_start)](std::string line) {
        std::vector<std::string> args;
        try {
            // Text that does not parse becomes a null value, whose conversion to a list throws, as
            // does a list with a non-string in it. The catch answers false for both.
            args = json::parse_message(line).value_or(nlohmann::json()).get<std::vector<std::string>>();
        } catch (nlohmann::json::exception const&) {
            return false;
        }
        logger()->info("single_instance: second start, args={}", args.size());
        if (on_second_start)
            on_second_start(std::move(args));
        return true;
    }));
    return guard;
}

SingleInstance::~SingleInstance() = default;

}
