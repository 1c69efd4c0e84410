// What the server-side mail filter dialog decides, apart from its window:
// the check of an SMS phone number and of the sizes, and the requests and
// settings that OK makes of the options the user marked.
//
// Every request changes what the provider's server keeps, so OK checks
// everything before it queues anything, queues only what was marked, and
// stores a setting only once its request is in the queue.
#pragma once

#include <wx/string.h>

#include "session/MailBot.h"

// The dialog's options, one member per control (the names of its accessors).
struct MailFilterOptions {
    wxString Users;              // identity the requests are made for
    bool BSizeFilter = false;    // send the in-bound cutoff and store it
    wxString SCutoffSize;        // Kb
    bool BOutSizeFilter = false; // store the out-bound cutoff
    wxString SOutCutoffSize;     // Kb
    int BSMS = 2;                // 0 alerts off, 1 alerts on, 2 no SMS request
    wxString Satnum;
    int Sattype = 0; // 0 GLOBALSTAR, 1 IRIDIUM
    bool BMoveToInbox = false;
    bool BSyncBigMail = false;
    bool BPurgeInBox = false;
    bool BPurgeBigMail = false;
    bool BPurgeBySize = false;
    wxString SPurgeCutoffSize; // Kb
};

// The largest size in Kb a request may carry: the server reads the limit in
// bytes as a signed 32-bit number.
inline constexpr long kMaxFilterSizeKb = 2097151;

// The SMS type word of the "Type:" choice: "IR" for IRIDIUM, else "GB".
wxString SmsTypeWord(int sattype);

// Removes every "-", "." and blank from number (the caller's text changes)
// and checks it for the type word: digits only; "IR" 12 digits beginning
// "8816"; "GB" 10 digits. Empty when valid, else the message to show.
wxString CheckSmsNumber(wxString& number, const wxString& typeWord);

// The sizes that OK would send or store (the in-bound cutoff with its
// filter or the move request, the out-bound cutoff with its mark, the purge
// size with its mark) must be whole numbers of Kb from 1 to
// kMaxFilterSizeKb; each becomes its plain decimal form. Empty when all are,
// else the message naming the first that is not.
wxString CheckFilterSizes(MailFilterOptions& options);

// OK's requests and settings, in this order: SMS (storing smssattype and
// smssatnum), move, size (storing cutoffsize), the out-bound cutoff
// (stored, no request), purge InBox, purge BigMail, purge by size, sync;
// all for options.Users. The options must have passed the checks. Each
// step that is done clears its mark (SMS goes back to 2), so the options
// left marked are the ones still to do. Stops at the first request that
// could not be queued or setting that could not be stored and returns the
// message that says so; empty when everything was done.
wxString SendFilterRequests(MailFilterOptions& options, CMailBot& mailBot);

// What the BigMail and filter dialogs tell when their reads of the BigMail
// list met a damaged file: why, and where its damaged bytes are kept (or
// that they could not be kept, so the list is not changed). Empty when the
// list was not damaged.
wxString BigMailListDamageText(const CMailBot::ListDamage& damage);
