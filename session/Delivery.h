// Helpers of the local delivery of received mail: who a received mail is for,
// and the durable copy of a mail file into a mailbox.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace delivery {

// Local part (lower case) -> domain (lower case), in the order the local
// parts were first found. A repeated local part keeps its place and takes
// the later domain.
using RecipientList = std::vector<std::pair<std::string, std::string>>;

// At most this many addresses of To and Cc are looked at.
inline constexpr int kMaxAddresses = 200;

// The local recipients of a received mail for identity: every address of the
// To and Cc header lines (and their continuation lines) whose local part is
// the identity, or the identity followed by "+" and a tag, at any domain.
// Empty when the file cannot be read or no address is kept.
RecipientList ParseRecipients(const std::string& path, const std::string& identity);
// The same over the collected To and Cc text.
RecipientList ParseRecipientText(std::string text, const std::string& identity);

// Copies the file at source to destination, replacing a file of that name,
// under a temporary name that is renamed into place: the destination shows
// the whole copy or its old content, never a part. With sync the copy and its
// directory entry are on disk when this returns (fsync); without, the caller
// makes them durable later for many copies at once (SyncFileSystem). mode
// applies to a new file. False when anything failed; the old destination
// then stays as it was.
bool CopyFileDurably(const std::string& source, const std::string& destination, bool sync = true,
                     unsigned mode = 0600);

// Makes everything written so far on the file system that holds path
// durable (syncfs), in one flush instead of one per file. False when that
// failed.
bool SyncFileSystem(const std::string& path);

} // namespace delivery
