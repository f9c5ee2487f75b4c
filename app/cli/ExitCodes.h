#pragma once
// The exit codes of the command line (dbtool backup|verify|schedule|history).
namespace dbtool::cli {

inline constexpr int kExitGood = 0;
inline constexpr int kExitBackupFailed = 1;        // no complete backup was written
inline constexpr int kExitVerificationFailed = 2;  // the backup was written (or given) but is not good
inline constexpr int kExitBadUsage = 3;            // bad arguments or settings: nothing was done
inline constexpr int kExitScheduleFailed = 4;      // the system's scheduler refused or could not be reached
inline constexpr int kExitNotVerified = 5;         // the backup was written (or given) but nothing proved it
                                                   // either way: the server unreachable, no room or no
                                                   // folder for the scratch database, the run interrupted
inline constexpr int kExitCopyFailed = 6;          // the backup is good and kept, but a copy of [copy] failed

}  // namespace dbtool::cli
