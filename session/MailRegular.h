// The session engine of the per-file protocol ([Mail] blockrestart 0).
//
// Upload: every queued mail is compressed on its own into the restart
// directory ("<file name>.bz2") and sent in groups of [Mail] writepipe files:
// "wp N", then per file "send NAME SIZE" and its bytes; the server answers a
// whole group with two lines. Only then are the group's queued mails and
// their copies deleted. A group cut off is sent again whole by a later
// session (the server answers nothing that would let it resume).
//
// Download, per identity: "get N" brings the list of waiting files ("NAME
// SIZE" lines ending with a line without a first word); the files follow in
// groups of [Mail] readpipe, each group answered with "ACK". The files of an
// identity live in "<identity>.in/" below the restart directory, in one
// folder per state so that a file changes state only by a rename:
//
//   recv/       the group being received; not acknowledged, so the server
//               still holds it: emptied before every group and every session
//   acked/      received whole and flushed to disk, then acknowledged (or
//               about to be): to be unpacked and delivered, now or by a
//               later session when that fails
//   delivered/  delivered, but the server may not have read the "ACK" that
//               dropped it: kept until the server shows that it did, so a
//               file the server sends again is recognised (same name, same
//               bytes) and not delivered twice
//
// A file moves from acked/ to delivered/ only after every mailbox copy of
// its mail is on disk. Names from the server are used only when they are
// one plain file name ending in ".bz2"; any other name only names the file,
// so its mail is received and delivered under a plain name of our own
// (PlainNameFor). Earlier versions kept such mail undelivered in refused/;
// it is moved to acked/ and delivered.
#pragma once

#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

#include "session/Mail.h"

class CMailRegular : public CMail {
public:
    CMailRegular(wxEvtHandler* frame, bool truncateLog);
    ~CMailRegular() override;

    void SendFiles() override;
    void BuildReadFileList() override;
    void GetMail() override;

    // Compresses every queued mail of the send list into the restart
    // directory. A mail whose copy cannot be made whole, that changes while
    // it is compressed or whose copy would take another's name is taken out
    // of the send list: it stays queued for a later session.
    void Compress();

    static constexpr const char* kCompressedSuffix = ".bz2";
    // The folder of an identity's files below the restart directory.
    static constexpr const char* kIdentitySuffix = ".in";
    static constexpr const char* kReceiving = "recv";
    static constexpr const char* kAcked = "acked";
    static constexpr const char* kDelivered = "delivered";
    // Where earlier versions set such mail aside; emptied into acked/.
    static constexpr const char* kRefused = "refused";
    // The mail being unpacked for its delivery.
    static constexpr const char* kUnpacking = ".unpacking";
    // Longer names from the server are refused: "NAME.Mail" must fit a file
    // name of the mailbox.
    static constexpr size_t kMaxServerName = 200;

    // The name a queued mail's copy travels under (blanks and control
    // characters become "_", so that the "send" line stays three words),
    // with ".bz2" appended.
    static std::string CopyName(const std::string& queuedPath);
    // NAME with every ".bz2" removed.
    static std::string UnpackedName(const std::string& name);
    // Why the server's NAME cannot be used as a file name; empty when it can.
    static std::string NameRefusal(const std::string& name);

    // True for a file of the restart directory (its path below that
    // directory) that holds received mail the server has been told to drop
    // and that is not delivered yet.
    static bool HoldsReceivedMail(const std::string& relativePath);

    // The identity's folder (ending in "/"), "" when the identity cannot
    // name a folder.
    std::string IdentityDir(const std::string& identity) const;

protected:
    // Delivers what earlier sessions acknowledged but could not deliver, and
    // drops files of a group that was never acknowledged.
    bool DeliverHeldMail() override;
    // A reply on this connection shows that the server read every "ACK"
    // sent before it.
    void OnServerAnswered() override;

private:
    struct Copy {
        std::string queued;   // the queued mail (full path)
        std::string copy;     // its compressed copy (full path)
        std::string name;     // the copy's file name, as sent
        struct stat queuedStat {};
    };
    struct Item {
        std::string name;     // NAME as listed
        std::string sizeText; // SIZE as listed
        int64_t size = 0;
        std::string refusal;  // why NAME is not used as the file name; empty when it is
        std::string local;    // the file's name here (recv/, acked/, delivered/) and in the mailbox
    };

    std::string ReadLine(size_t bufferSize);
    void SendLine(const std::string& line);
    // Delivers acked/NAME; true when it is delivered (it then moves to
    // delivered/). A file that cannot be unpacked or delivered stays.
    bool DeliverItem(const std::string& dir, const std::string& name);
    // Moves what earlier versions set aside in refused/ into acked/.
    void RescueSetAside(const std::string& dir);
    // Deletes the delivered copies that the server no longer holds.
    void ConfirmAcks();
    void PruneDelivered(const std::string& identity, const std::vector<std::string>* stillListed);

    std::vector<Copy> m_Copies;         // parallel to the send list after Compress
    std::vector<Item> m_Items;          // parallel to the read list
    std::string m_strListIdentity;      // the identity the read list belongs to
    // (identity, NAME) of files acknowledged on this connection whose "ACK"
    // the server has not shown to have read yet.
    std::vector<std::pair<std::string, std::string>> m_Unconfirmed;
    bool m_bIdentityLogin = false;      // the next login answer is a receive-phase one
};
