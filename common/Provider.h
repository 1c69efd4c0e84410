// Deployment constants of the provider this build serves. They must match
// the provider's servers; change them here and nowhere else.
#pragma once

// The provider's own mail domain: the From domain of mail-robot requests,
// the built-in [Agent] Domain and the default of the ini file's Domain0.
inline constexpr const char* kProviderMailDomain = "orvelmail.example";

// The host label that, joined with a dot to the mail domain, names the
// provider's gateway server when the settings name none.
inline constexpr const char* kDefaultGatewayHostLabel = "gateway";

// The issuing company, the built-in [Agent] CompanyName (main window title).
inline constexpr const char* kProviderCompanyName = "Orvel Communications";

// The provider's tracking web server (scheme and host, no trailing "/"): the
// track icons of KML exports are its "/pics/dots/<colour>.gif".
inline constexpr const char* kProviderTrackingServer = "http://tracking.orvelmail.example";
