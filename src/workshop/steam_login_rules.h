#pragma once

// The rules of the Steam sign-in that read SteamCMD's console: whether a text
// asks for a Steam Guard code, which error text a failure line gives, and
// what one SteamCMD run of the sign-in came to. SteamCMD asks for a code
// without ending its question line and then waits, so the prompt rule is also
// applied to an unfinished line. All of them are pure functions.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::workshop {

struct SteamGuardPrompt {
    std::string mode; // "email" or "mobile"
    bool code_rejected = false;
    bool operator==(SteamGuardPrompt const&) const = default;
};

// The kind of code SteamCMD asks for when its prompt word ends the text
// ("Steam Guard code:" for a mailed code, "Two-factor code:" for the mobile
// authenticator); none otherwise. `code_rejected` is left false: only the run
// knows whether it carried a code.
std::optional<SteamGuardPrompt> detect_steam_guard_prompt(std::string_view text);

// The reason that ends a sign-in line: "...FAILED (REASON)",
// "...ERROR (REASON)" or "...Login Failure: REASON"; none for any other line.
std::optional<std::string> sign_in_failure_reason(std::string_view line);

// The mode of the Steam Guard code a failure reason asks for ("Account Logon
// Denied": mailed, "need two-factor code": mobile); none for a real failure.
std::optional<std::string> guard_mode_of_reason(std::string_view reason);

// The error text shown for a sign-in line that ended in a failure.
std::string classify_steam_login_failure(std::string_view failure_line);

// A line that says the sign-in succeeded: a sign-in line ending "...OK" or
// "...Logged in OK", or "Waiting for user info...OK" after a sign-in line.
bool is_sign_in_line(std::string_view line);
bool is_sign_in_success(std::string_view line, bool after_sign_in_line);

struct LoginRunOutcome {
    enum class Kind {
        Success,
        Cancelled,
        Failed,
        Retry,
        GuardNeeded,
    };
    Kind kind = Kind::Retry;
    // Failed: the error text; Retry: the reason; GuardNeeded: the message
    // (empty for the default message of the mode).
    std::string text;
    std::string mode; // GuardNeeded

    static LoginRunOutcome success() { return {Kind::Success, {}, {}}; }
    static LoginRunOutcome cancelled() { return {Kind::Cancelled, {}, {}}; }
    static LoginRunOutcome failed(std::string message) { return {Kind::Failed, std::move(message), {}}; }
    static LoginRunOutcome retry(std::string reason) { return {Kind::Retry, std::move(reason), {}}; }
    static LoginRunOutcome guard_needed(std::string mode, std::string message = {})
    {
        return {Kind::GuardNeeded, std::move(message), std::move(mode)};
    }
    bool operator==(LoginRunOutcome const&) const = default;
};

// What the output of one sign-in run has shown; reset for every run.
struct LoginRunObservations {
    std::optional<std::string> failure_line;
    bool success_seen = false;
    bool verification_announced = false;
    bool meaningful_output = false;
    bool component_update_seen = false;
    bool sign_in_line_seen = false;
    std::optional<SteamGuardPrompt> prompt;
    // A sign-in line ended in a reason that asks for a code.
    std::optional<SteamGuardPrompt> guard_reason;
};

// How the run ended, beside what its output showed (the run was not cancelled).
struct LoginRunRecord {
    // A Steam Guard code was passed to this run.
    bool code_passed = false;
    // The 20-second limit of a run without a code ended SteamCMD.
    bool timed_out = false;
    // The exit status; none when waiting for the process failed.
    std::optional<int> exit_code;
};

// The verdict on a run that ended without a cancel.
LoginRunOutcome end_of_login_run(LoginRunObservations const& seen, LoginRunRecord const& run);

// What the run does after a byte of SteamCMD's standard output.
enum class LoginReadStep {
    Go,
    // SteamCMD answered (a result or a prompt): the 20-second limit is off.
    Answered,
    // The sign-in's outcome was read: SteamCMD is asked to quit.
    Outcome,
    // SteamCMD asks for a Steam Guard code and waits: end it, then the run.
    Prompt,
    // SteamCMD is relaunching itself after an update: stop reading. Without a
    // result it is ended and the run is retried (`restarting`).
    Relaunch,
};

// Splits the output of one sign-in run into lines and applies the line rules;
// the unfinished line is also tested for a prompt after every byte, because
// SteamCMD asks without ending the line and then waits. The first outcome
// line decides the run; what follows it is not read.
class LoginOutputReader {
public:
    // `code_mode`: the mode of the prompt the code of this run answers (none
    // without a code); the same prompt again means the code was rejected.
    LoginOutputReader(std::string account, std::optional<std::string> code_mode);

    LoginReadStep feed(char byte);
    // The stage texts the bytes so far gave, in order; taken once.
    std::vector<std::string> take_stages();
    LoginRunObservations const& seen() const { return m_seen; }
    // A relaunch before any result: the run ends as a retry.
    bool restarting() const;

private:
    LoginReadStep take_line();
    LoginReadStep keep_prompt(SteamGuardPrompt prompt);

    std::string m_account;
    std::optional<std::string> m_code_mode;
    bool m_outcome_read = false;
    std::string m_pending;
    LoginRunObservations m_seen;
    std::vector<std::string> m_stages;
};

}
