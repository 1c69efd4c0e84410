/*
 * Checks the mail filter dialog's options and turns the marked ones into queued server requests
 * and stored settings. CheckSmsNumber and CheckFilterSizes rewrite the option text in place and
 * return the message to show, empty meaning it passed; SendFilterRequests expects both to have
 * passed. SendFilterRequests works through the options in a fixed order, clears each mark once its
 * step is done and returns at the first failure with a message from the helpers in the anonymous
 * namespace, so a second OK carries on with only what is still marked.
 */
#include "dialogs/MailFilterOptions.h"

#include <functional>

#include <wx/intl.h>

#include "common/Latin1.h"
#include "common/Registry.h"
#include "dialogs/DialogKit.h"

namespace {

// Reads [MailFilter] afresh, changes the keys, writes the section back and
// the file at once; false when the file could not be written.
bool StoreFilterSettings(const std::function<void(CRegistry&)>& change) {
    CRegistry settings;
    change(settings);
    // WriteFiltInfo puts the changed keys into the section, and Flush's result is the one
    // returned, so a failed write reaches the caller as false.
    settings.WriteFiltInfo();
    return settings.Flush();
}

// An unmarked size passes as it stands, even empty or not a number, because nothing sends or
// stores it; a marked one is rewritten in plain decimal, so " 0042 " becomes "42".
bool CheckSize(wxString& size, bool used) {
    long kb = 0;
    if (!used)
        return true;
    if (!ParseWholeNumber(size, 1, kMaxFilterSizeKb, &kb))
        return false;
    size = wxString::Format("%ld", kb);
    return true;
}

// For example: The purge size "abc" is not a whole number of Kb from 1 to 2097151.
wxString SizeRefusal(const wxString& what, const wxString& size) {
    return wxString::Format(_("The %s \"%s\" is not a whole number of Kb from 1 to %ld."), what, size,
                            kMaxFilterSizeKb);
}

// Used when the bot refused the request; SendFilterRequests returns at once, so that option and
// every later one keep their marks.
wxString NotQueued(const wxString& request) {
    return wxString::Format(_("The \"%s\" request could not be queued, so it and the options after it were "
                              "neither sent nor stored. The options still marked are the ones not done."),
                            request);
}

// By then the request's mark is already cleared, so a second OK does not queue it again, although
// its setting is not stored.
wxString NotStored(const wxString& request) {
    return wxString::Format(
        _("The \"%s\" request was queued, but the settings file could not be written. The "
          "options after it were neither sent nor stored."),
        request);
}

wxString ListNotWritten(const wxString& request) {
    return wxString::Format(_("The \"%s\" request was queued, but the BigMail list could not be updated. The "
                              "options after it were neither sent nor stored."),
                            request);
}

} // namespace

wxString SmsTypeWord(int sattype) {
    // Any value but 1 gives "GB", including values outside 0 and 1.
    return sattype == 1 ? "IR" : "GB";
}

wxString CheckSmsNumber(wxString& number, const wxString& typeWord) {
    // Gaps go first, so "8816-1234-5678" becomes "881612345678", 12 digits starting "8816", which
    // passes for "IR"; the messages show the stripped number.
    for (const char* gap : {"-", ".", " "})
        number.Replace(gap, "");
    for (wxUniChar c : number) {
        if (c < '0' || c > '9')
            return wxString::Format(_("%s is not a valid phone number"), number);
    }
    // A type word other than "IR" or "GB" gets only the digit check.
    if (typeWord == "IR" && (number.length() != 12 || !number.StartsWith("8816")))
        return wxString::Format(_("%s is not a valid Iridium phone number"), number);
    if (typeWord == "GB" && number.length() != 10)
        return wxString::Format(_("%s is not a valid Globalstar phone number"), number);
    return wxString();
}

wxString CheckFilterSizes(MailFilterOptions& o) {
    // The move request sends SCutoffSize too, so the in-bound size is checked when either option
    // is marked; the first failing size gives the only message.
    if (!CheckSize(o.SCutoffSize, o.BSizeFilter || o.BMoveToInbox))
        return SizeRefusal(_("in-bound cutoff size"), o.SCutoffSize);
    if (!CheckSize(o.SOutCutoffSize, o.BOutSizeFilter))
        return SizeRefusal(_("out-bound cutoff size"), o.SOutCutoffSize);
    if (!CheckSize(o.SPurgeCutoffSize, o.BPurgeBySize))
        return SizeRefusal(_("purge size"), o.SPurgeCutoffSize);
    return wxString();
}

wxString SendFilterRequests(MailFilterOptions& o, CMailBot& mailBot) {
    // The user's text is converted once; every request below goes for the same user.
    const std::string user = ToBytes(o.Users);

    // 2 means no SMS request, so only 0 and 1 send; the flag passed is on only for 1.
    if (o.BSMS == 0 || o.BSMS == 1) {
        if (!mailBot.SMS(user, o.BSMS == 1, ToBytes(o.Satnum), ToBytes(SmsTypeWord(o.Sattype))))
            return NotQueued("SMS");
        // Cleared before the store, so a failed write does not send the queued request twice.
        o.BSMS = 2;
        const bool stored = StoreFilterSettings([&](CRegistry& s) {
            // Any type but 1 is stored as 0.
            s.smssattype = o.Sattype == 1 ? 1 : 0;
            s.smssatnum = ToBytes(o.Satnum);
        });
        if (!stored)
            return NotStored("SMS");
    }

    if (o.BMoveToInbox) {
        // Moving mail out of the InBox is done by the size filter: the server
        // gets the cutoff it moves by right after.
        o.BSizeFilter = true;
        if (!mailBot.MoveToInbox(user, ToBytes(o.SCutoffSize)))
            return NotQueued("move " + o.SCutoffSize);
        // BSizeFilter stays set, so the size request below follows with the same cutoff.
        o.BMoveToInbox = false;
    }

    if (o.BSizeFilter) {
        if (!mailBot.Size(user, ToBytes(o.SCutoffSize)))
            return NotQueued("size " + o.SCutoffSize);
        o.BSizeFilter = false;
        if (!StoreFilterSettings([&](CRegistry& s) { s.cutoffsize = ToBytes(o.SCutoffSize); }))
            return NotStored("size " + o.SCutoffSize);
    }

    if (o.BOutSizeFilter) {
        // No request is made here, so the mark is cleared only after the store succeeds and a
        // failed write leaves it marked for another try.
        if (!StoreFilterSettings([&](CRegistry& s) { s.outcutoffsize = ToBytes(o.SOutCutoffSize); }))
            return _("The out-bound cutoff size could not be stored: the settings file could not be written. "
                     "The options after it were neither sent nor stored.");
        o.BOutSizeFilter = false;
    }

    if (o.BPurgeInBox) {
        if (!mailBot.PurgeInBox(user))
            return NotQueued("purge inbox");
        o.BPurgeInBox = false;
    }

    // These three also drop entries from the BigMail list; once queued they
    // must not be sent twice, whether or not the list could be written.
    struct ListRequest {
        bool* mark;
        wxString name;
        std::function<bool(bool*)> send;
    };
    // The array's order is the order of sending. Each send reports queued apart from its result:
    // not queued keeps the mark and stops; queued but not done clears the mark and then stops with
    // ListNotWritten.
    const ListRequest listRequests[] = {
        {&o.BPurgeBigMail, "purge bigmail", [&](bool* queued) { return mailBot.PurgeBigMail(user, queued); }},
        {&o.BPurgeBySize, "purge " + o.SPurgeCutoffSize,
         [&](bool* queued) { return mailBot.PurgeBySize(user, ToBytes(o.SPurgeCutoffSize), queued); }},
        {&o.BSyncBigMail, "sync", [&](bool* queued) { return mailBot.SyncBigMail(user, queued); }},
    };
    for (const ListRequest& request : listRequests) {
        if (!*request.mark)
            continue;
        bool queued = false;
        const bool done = request.send(&queued);
        if (!queued)
            return NotQueued(request.name);
        *request.mark = false;
        if (!done)
            return ListNotWritten(request.name);
    }
    return wxString();
}

wxString BigMailListDamageText(const CMailBot::ListDamage& damage) {
    // No damage seen means nothing to tell; an empty keptAs means the damaged bytes could not be
    // set aside.
    if (!damage.seen)
        return wxString();
    const wxString path = FromBytes(CMailBot::GetFilePath());
    if (damage.keptAs.empty())
        return wxString::Format(_("The BigMail list %s is damaged (%s): only the entries before the damage could "
                                  "be read. The damaged file could not be kept aside, so the list is not changed."),
                                path, FromBytes(damage.problem));
    return wxString::Format(_("The BigMail list %s was damaged (%s): only the entries before the damage could be "
                              "read. The damaged file is kept as %s."),
                            path, FromBytes(damage.problem), FromBytes(damage.keptAs));
}
