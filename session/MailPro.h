// The session engine of the compressed block-restart protocol.
//
// Upload: every queued mail of the send list and every file of the outgoing
// file-transfer folders is packed into one batch "client.x" in the restart
// directory, compressed once into "client.x.bz2" and sent with one "xsend".
// "client.x.map" names the source file of each item. The three stay until
// the server has answered the whole upload, so a later session sends only
// the bytes the server does not hold yet; only then are the source files
// deleted.
//
// Download, per identity: "xget" brings the identity's mail as one
// compressed stream into "<identity>.server.x.bz2", resumable from its size.
// Once it is whole it is unpacked and checked into "<identity>.server.x" on
// disk, and only then acknowledged ("ACK"); a batch whose acknowledgement is
// lost is confirmed later with its checksum ("xack"). The unpacked batch
// stays until every message in it has been delivered, so mail the server has
// dropped is never lost here: a later session delivers what is left.
#pragma once

#include <cstdio>
#include <set>
#include <string>

#include "common/Maps.h"
#include "session/DownloadBatch.h"
#include "session/Mail.h"

class CMailPro : public CMail {
public:
    CMailPro(wxEvtHandler* frame, bool truncateLog);
    ~CMailPro() override;

    void SendFiles() override;
    void BuildReadFileList() override;
    void GetMail() override;

    // Builds the upload batch, the map state file and the compressed batch.
    // True only when all three are complete; after a failure nothing of
    // them may be sent (the caller deletes them). A source file that
    // vanishes, cannot be read whole or changes while it is packed is left
    // out and stays in place for a later upload.
    bool Compress(const std::string& batchPath, const std::string& compressedPath, const std::string& mapPath);
    static bool WriteMapStateFile(const CMapStringToString& map, const std::string& path);
    // True only when the map state file was read whole: a missing, empty or
    // damaged map describes no batch ("State files are corrupted").
    static bool ReadMapStateFile(CMapStringToString& map, const std::string& path);

    // File names in the restart directory.
    static constexpr const char* kUploadBatch = "client.x";
    static constexpr const char* kCompressedSuffix = ".bz2";
    static constexpr const char* kMapSuffix = ".map";
    // Holds the size of the last upload whose answer was read while the
    // server may still report it as held (its confirmation is the next
    // command on the same connection).
    static constexpr const char* kCommittedSuffix = ".done";
    static constexpr const char* kDownloadName = "server.x.bz2";

    // True for a file of the restart directory (its path below that
    // directory) that holds received mail the server has been told to drop
    // and that is not delivered yet, or a record its delivery needs.
    static bool HoldsReceivedMail(const std::string& relativePath);

    // An item NAME of the upload batch: the file name with blanks and
    // control characters replaced by "_", so that the header line stays one
    // line of words.
    static std::string ItemName(const std::string& fileName);

protected:
    bool DeliverHeldMail() override;
    void OnServerAnswered() override;

    std::string serverXPath;         // the batch being delivered
    FILE* headerFile = nullptr;      // that batch, read for its header
    FILE* dataFile = nullptr;        // that batch, read for the messages

private:
    enum class Packed { Added, Skipped, Failed };
    Packed AppendItem(int fd, int64_t& position, const std::string& path, const std::string& name,
                      const std::string& suffix, CMapStringToString& map, std::set<std::string>& names);
    void DeleteUploadFiles();
    void CommitWalk(const std::string& batchPath, const CMapStringToString& map);
    int64_t ReadCommittedSize();
    // The bytes of the compressed batch that the upload carries; -1 when
    // it is missing.
    static int64_t WireSize(const std::string& batchPath, const std::string& compressedPath);

    // Per identity: the paths of its download files.
    std::string DownloadPath() const;  // compressed, as received
    std::string BatchPath() const;     // unpacked, checked, waiting for delivery
    std::string NewBatchPath() const;  // being unpacked
    std::string ProgressPath() const;  // which messages of the batch are done
    std::string ChecksumPath() const;  // checksum of the last whole download
    std::string ItemPath() const;      // the message being delivered
    bool UnpackDownload();
    // Reads and checks the header of the batch at path (through headerFile).
    bool ReadBatchHeader(const std::string& path, DownloadBatch& batch);
    unsigned StoredChecksum();
    void StoreChecksum(unsigned sum);
    void SendLine(const std::string& line);
    std::string ReadLine();
    bool DeliverBatch();

    std::string m_strUploadBatch;
    bool m_bUploadUnconfirmed = false;
    bool m_bBatchReady = false;
    DownloadBatch m_Batch;
};
