// Transparent mode: the user's mail client drives the link. Checking mail at
// the local POP3 server, or handing a mail to the local SMTP server, asks for
// a mail session without the user pressing Start. A trigger only posts events
// and returns at once; the main window's Start handler drops the request when
// a session already runs.
#pragma once

class CTransparent {
public:
    // Command ids posted by the triggers.
    static constexpr int ID_TASKBAR_RESTORE = 10101; // to the application: show the main window
    static constexpr int ID_START_TRANSFER = 10033;  // to the main window: start a mail session

    CTransparent() = default;
    virtual ~CTransparent() = default;

    // After a successful POP3 login: a session when [Mail] transread is set.
    void FetchMail();
    // After the SMTP server stored a message: a session when [Mail]
    // transread and [Mail] transwrite are both set.
    void SendMail();
    // Posts show-window to the application (unless silent), then Start to
    // the main window. Either is dropped when its receiver does not exist.
    void DoMailSession(bool silent);
};
