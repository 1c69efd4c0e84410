// The queue file and local delivery.
//
// A queue file is one message waiting in the outgoing queue: three envelope
// lines ("Forward-Path: " with the recipients in angle brackets separated by
// commas, "Return-Path: " with the sender text, a "Received: " line), then
// the message with LF line ends. It is named "%08X%03X%06X.Mail" (time,
// connection or random value, counter) and exists under that name only once
// it is complete and on disk.
//
// Local delivery gives every recipient that lives on this computer (a user of
// the users file, a sub-account of such a user, or an alias of either in the
// served domain) a copy in its mailbox; the queue file then keeps only the
// recipients that must still travel through the gateway, or goes away when
// none is left. A recipient counts as delivered only once its copy is on
// disk.
#pragma once

#include <ctime>
#include <string>
#include <vector>

#include "localmail/MTSSmtp.h"

class CSubAccounts;

// A new queue file path in dir (a trailing "/" is added when missing):
// "%s%08X%03X%06X.Mail" with the time, middle (0 asks for a random number)
// and the next value of the process-wide name counter. The widths are
// minimums.
std::string mkMailFileName(const std::string& dir, unsigned middle);

// The date text of the "Received: " line: "%a, %d %b %Y %H:%M:%S" of local
// time, a blank and the zone offset as a sign and "%.2d:%.2d". Empty when no
// text can be made.
std::string getTime();

// The "Received: " line (without its line end) for a message from heloName.
std::string FormatReceivedLine(const std::string& heloName, const std::string& domain);
// "Forward-Path: " followed by every address in angle brackets, separated by
// ","; addresses are given without brackets.
std::string FormatForwardPath(const std::vector<std::string>& addresses);
// The addresses of a "Forward-Path: " value ("<a>,<b>"), without brackets.
std::vector<std::string> SplitRecipientList(const std::string& list);

// Whether the users file lists name ([User] Count, "User%d"), case-sensitively.
bool isValidUserName(const SMTPConfig& config, const std::string& name);
bool isValidUserName(const std::string& name);
// Whether key is a sub-account of store (with a password) whose primary user
// the users file lists, in any letter case. The store keeps the sub-accounts
// of a user lost from the user files for when the user comes back; until
// then they are no local recipients.
bool isLocalSubAccount(const SMTPConfig& config, const CSubAccounts& store, const std::string& key);
// [Alias] name of the alias file, or "" when there is none.
std::string GetAliasName(const SMTPConfig& config, const std::string& name);
std::string GetAliasName(const std::string& name);
// The alias target of name when it is a local recipient: a user of the
// users file or a sub-account of subAccounts (read by the caller). "" when
// name is no alias, or its target is neither (a sub-account whose user is
// gone is none either: isLocalSubAccount): such an alias is no local
// recipient, and is said once in the log per alias file, name and target.
std::string GetLocalAliasTarget(const SMTPConfig& config, const CSubAccounts& subAccounts,
                                const std::string& name);

// Copies the file at filePath durably into the mailbox of name (a user or a
// sub-account key; the mailbox directory is made when missing) under the
// file's own name, or under a new name (mkMailFileName) when another mail
// holds that one: it never replaces a file. The copy becomes visible only
// once complete. False
// (logged) when it could not be made, also when name is not one plain name.
bool CopyToUserSpool(const SMTPConfig& config, const std::string& name, const std::string& filePath);
bool CopyToUserSpool(const std::string& name, const std::string& filePath);

// Replaces line 1 of the queue file at path with the "Forward-Path: " line
// of remaining (a first line that is not a "Forward-Path: " line is kept
// below the new one); every other byte stays as it was. The file is replaced
// durably; on failure it stays as it was and false is returned.
bool RewriteHdr(const std::vector<std::string>& remaining, const std::string& path);

// What local delivery did with the recipients of one message.
struct LocalDeliveryResult {
    std::vector<std::string> remaining; // recipients still to travel, in envelope order, each once
    size_t copies = 0;                  // mailbox copies made
    bool changed = false;               // some recipient was delivered here
};

// Copies the queue file at srcPath into the mailbox of every local
// recipient under the name copyName. Each copy's "Forward-Path: " line names
// only the addresses that reached that mailbox, never the other recipients.
// A recipient whose copy failed stays in remaining. srcPath is not changed.
LocalDeliveryResult DeliverLocally(const SMTPConfig& config, const std::vector<std::string>& recipients,
                                   const std::string& srcPath, const std::string& copyName);

// Local delivery on a queue file in place: copies for the local recipients
// of recipientList (the value of its "Forward-Path: " line), then the file is
// deleted when no recipient is left, or its line 1 is rewritten to the
// remaining ones. False when the file could not be updated (it then keeps
// all its recipients).
bool DoMTA(const SMTPConfig& config, const std::string& recipientList, const std::string& queueFilePath);
bool DoMTA(const std::string& recipientList, const std::string& queueFilePath);

// Writes one queue file: first under its name with ".In" appended, created
// exclusively; Finish puts the bytes on disk; Publish gives the file its
// ".Mail" name without ever replacing another file. Destroying an
// unpublished writer removes the ".In" file.
class QueueFileWriter {
public:
    QueueFileWriter() = default;
    ~QueueFileWriter();
    QueueFileWriter(const QueueFileWriter&) = delete;
    QueueFileWriter& operator=(const QueueFileWriter&) = delete;

    // Makes a new name in queueDir (mkMailFileName with middle) and creates
    // its ".In" file. False (errno set) when no file could be created.
    bool Create(const std::string& queueDir, unsigned middle);
    // Buffered; false once anything failed (later writes are dropped).
    bool Write(const char* data, size_t length);
    bool Write(const std::string& s) { return Write(s.data(), s.size()); }
    // Writes what is buffered, fsyncs and closes the ".In" file.
    bool Finish();
    // Links the finished ".In" file to its queue name (a new name when that
    // is taken), removes the ".In" name and syncs the directory.
    bool Publish();
    // Removes the ".In" file (an open one is closed first).
    void Discard();

    const std::string& MailPath() const { return mailPath_; } // the queue name
    const std::string& InPath() const { return inPath_; }  // where the bytes are until Publish
    bool Failed() const { return failed_; }
    int Error() const { return error_; }

private:
    bool FlushBuffer();

    std::string dir_;
    unsigned middle_ = 0;
    std::string mailPath_;
    std::string inPath_;
    int fd_ = -1;
    bool haveIn_ = false;
    bool failed_ = false;
    int error_ = 0;
    std::string buffer_;
};

// Removes what a crash may leave below the mail root: ".In" files of the
// outgoing queue and the temporaries under which mail files are written
// durably (".<name>.Mail.<pid>.<n>.tmp", in the queue and in the mailbox
// directories one and two levels below the mail root). Only files last
// changed before since that no writer can still own are taken: no queue
// writer of this process holds the ".In" file, and the process named in a
// temporary's name has ended. Nothing else is touched. Each removal is
// logged in the SMTP log; returns how many files were removed.
size_t RemoveMailLeftovers(const SMTPConfig& config, const timespec& since);

// Tests: the counter of mkMailFileName and its clock (nullptr: real clock).
void ResetMailNameCounterForTesting();
void SetMailNameClockForTesting(time_t (*clock)());
