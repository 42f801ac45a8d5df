#pragma once

// What SteamCMD prints, recorded from real runs, as scenarios of the SteamCMD
// stand-in (support/fake_steamcmd): every `out`, `bare` and `prompt` text is
// SteamCMD's own line byte for byte, with the account "bob". A row marked
// "invented" holds a form no recorded run showed; it is kept only where a
// test needs a case the recordings do not cover.

#include <string>

namespace korvel::test::transcripts {

// Sign-in, wrong password, in the older and in the 2025 wording: the reason
// ends the line that announces the sign-in.
inline constexpr char kWrongPasswordOlder[] = "out Logging in user 'bob' to Steam Public...FAILED (Invalid Password)\n";
inline constexpr char kWrongPassword2025[]
    = "out Logging in user 'bob' [U:1:0] to Steam Public...ERROR (Invalid Password)\n";
// The same behind a container's log prefix.
inline constexpr char kWrongPasswordPrefixed[]
    = "out arma3  | Logging in user 'bob' to Steam Public...FAILED (Invalid Password)\n";
inline constexpr char kRateLimit[] = "out Logging in user 'bob' to Steam Public...FAILED (Rate Limit Exceeded)\n";

// Sign-in, mailed Steam Guard code: the prompt has no line end and waits on
// standard input.
inline constexpr char kMailGuardBlock[] = "out \n"
                                          "out This computer has not been authenticated for your account using Steam Guard.\n"
                                          "out Please check your email for the message from Steam, and enter the Steam Guard\n"
                                          "out  code from that message.\n"
                                          "out You can also enter this code at any time using 'set_steam_guard_code'\n"
                                          "out  at the console.\n"
                                          "prompt Steam Guard code:\n";
inline constexpr char kMailGuardFirstLine[]
    = "out Logging in user 'bob' to Steam Public...Login Failure: Account Logon Denied \n";
inline std::string mail_guard()
{
    return std::string(kMailGuardFirstLine) + kMailGuardBlock;
}
// After a mailed code that Steam refused: the same block and prompt again,
// nothing says the code was wrong.
inline constexpr char kMailCodeRejectedHead[] = "out Steam Guard code provided.\n"
                                                "out Logging in user 'bob' [U:1:123456789] to Steam Public...\n";

inline std::string mail_code_rejected()
{
    return std::string(kMailCodeRejectedHead) + kMailGuardBlock;
}

// Sign-in, mobile authenticator; without a code the prompt's line ends in the reason.
inline constexpr char kMobileGuard[] = "out Enter the current code from your Steam Guard Mobile Authenticator app\n"
                                       "prompt Two-factor code:\n"
                                       "out FAILED (Account logon denied, need two-factor code)\n";

// Success in the older wording.
inline constexpr char kSuccessOlder[] = "out Logging in user 'bob' to Steam Public...OK\n"
                                        "out Waiting for client config...OK\n"
                                        "out Waiting for user info...OK\n";
// Success told only by "Waiting for user info...OK" after the sign-in line.
inline constexpr char kSuccessByUserInfo[] = "out Logging in user 'bob' [U:1:0] to Steam Public...\n"
                                             "out Waiting for client config...OK\n"
                                             "out Waiting for user info...OK\n";
// Invented: the "...Logged in OK" ending of newer clients (recorded for the
// anonymous sign-in) on a named sign-in line.
inline constexpr char kSuccessLoggedInOk[] = "out Logging in user 'bob' [U:1:0] to Steam Public...Logged in OK\n"
                                             "out Waiting for user info...OK\n";

// Workshop downloads.
inline constexpr char kDownloadNoConnection[] = "out ERROR! Download item 1439605692 failed (No Connection).\n";
inline constexpr char kDownloadTimeout[] = "out ERROR! Download item 443789495 failed (Timeout).\n";
// The text glued after it here ("Steam>", SteamCMD's console prompt) is invented.
inline constexpr char kDownloadTimeoutDownloading[] = "bare ERROR! Timeout downloading item 2840824991\nconsole\n";
inline constexpr char kDownloadFailure[] = "out ERROR! Download item 366425329 failed (Failure).\n";
// The failure with SteamCMD's console prompt glued to its end, staying there
// until it is told to quit.
inline constexpr char kDownloadFailureStaying[] = "bare ERROR! Download item 366425329 failed (Failure).\nconsole\n";
inline constexpr char kDownloadSuccess[]
    = "mkdir steamapps/workshop/content/440900/1414531358\n"
      "touch steamapps/workshop/content/440900/1414531358/mod.bin\n"
      "out Success. Downloaded item 1414531358 to \"/home/user/Steam/steamapps/workshop/content/440900/1414531358\" "
      "(1058089480 bytes)\n";

}
