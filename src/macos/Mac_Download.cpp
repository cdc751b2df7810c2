/*
 * Turns the user's host and port settings into the package address and runs the two panels of the
 * download. Mac_DownloadURL accepts a host as an IPv4 address, a host name or an IPv6 address, and
 * gives an empty text when host or port fails. DownloadView holds its texts in the panel's labels
 * and marks itself stale when one changes, so that refresh paints only when needed. Its settings
 * button opens DownloadSettings, which loads the stored values, writes them back on OK and asks
 * for a restart. The two panels reach each other through macRunnerDelegate.
 */
#include "macos/Mac_Download.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "host/host_defaults.h"
#include "host/host_network.h"
#include "macos/Mac_Paths.h"
#include "macos/Mac_RunnerAppDelegate.h"
#include "macos/ZTApplication.h"

namespace {

enum : int { kResponseCancel = 0, kResponseOK = 1, kResponseExit = 1, kResponseSettings = 2 };

// The digit limit is checked first, so the callers' conversions cannot overflow, and a sign or a
// space fails.
bool IsDecimal(const std::string& text, size_t maxDigits)
{
    if (text.empty() || text.size() > maxDigits) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The fourth part runs to the end of the text, so "1.2.3.4.5" leaves "4.5" there and fails as not
// decimal.
bool IsIPv4(const std::string& host)
{
    size_t start = 0;
    for (int part = 0; part < 4; ++part) {
        const size_t end = part < 3 ? host.find('.', start) : host.size();
        if (end == std::string::npos) return false;
        const std::string digits = host.substr(start, end - start);
        if (!IsDecimal(digits, 3) || std::atoi(digits.c_str()) > 255) return false;
        start = end + 1;
    }
    return true;
}

// Checks the characters and for two colons at least, not the number of groups. It lets no slash or
// bracket into the address.
bool IsIPv6(const std::string& host)
{
    if (host.size() < 2 || host.size() > 45) return false;
    int colons = 0;
    for (char c : host) {
        if (c == ':') ++colons;
        else if (!std::isxdigit(static_cast<unsigned char>(c)) && c != '.') return false;
    }
    return colons >= 2;
}

bool IsHostName(const std::string& host)
{
    if (host.empty() || host.size() > 253) return false;
    size_t start = 0;
    // The bound includes the size so that a trailing dot is seen: "a." gives a second, empty label
    // and fails.
    while (start <= host.size()) {
        size_t end = host.find('.', start);
        if (end == std::string::npos) end = host.size();
        const std::string label = host.substr(start, end - start);
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') return false;
        for (char c : label)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return false;
        start = end + 1;
    }
    return true;
}

bool IsLoopback(const std::string& host)
{
    std::string lower;
    for (char c : host) lower += char(std::tolower(static_cast<unsigned char>(c)));
    // The prefix counts only for a real IPv4 address, so a host name such as "127.a" is not taken
    // for loopback.
    return lower == "localhost" || lower == "::1" || (IsIPv4(host) && host.rfind("127.", 0) == 0);
}

}  // namespace

std::string Mac_DownloadURL(const std::string& host, const std::string& port)
{
    if (!IsDecimal(port, 5)) return "";
    const long number = std::strtol(port.c_str(), nullptr, 10);
    if (number < 1 || number > 65535) return "";
    // An IPv6 address gets brackets, as its colons would otherwise run into the one before the
    // port.
    std::string authority;
    if (IsIPv4(host) || IsHostName(host))
        authority = host;
    else if (IsIPv6(host))
        authority = "[" + host + "]";
    else
        return "";
    // The package is run once expanded: only a loopback host may serve it
    // over plain http, any other is reached over https with its certificate
    // and name checked.
    const char* scheme = IsLoopback(host) ? "http" : "https";
    return std::string(scheme) + "://" + authority + ":" + port + "/GameAssetsMac.zip";
}

std::string Mac_UserDefaultsPath()
{
    std::string base;
    // A relative path is passed over, since the file would then move with the working directory.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && config[0] == '/')
        base = config;
    else if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0')
        base = std::string(home) + "/.config";
    else
        base = "/tmp";
    return base + "/" + Mac_BundleIdentifier() + "/defaults.ini";
}

bool NetAvailability::isInternetAvailable() { return Host_Network_Reachable(); }

DownloadView::DownloadView() : panel("Downloading", 440, 170)
{
    label = panel.addLabel({20, 36, 400, 20}, "");
    message = panel.addLabel({20, 62, 400, 20}, "");
    progress = panel.addLabel({20, 88, 400, 20}, "");
    panel.widget(label).showTail = true;
    const int settings = panel.addButton({20, 124, 180, 28}, "Change Settings", kResponseSettings);
    const int exit = panel.addButton({340, 124, 80, 28}, "Exit", kResponseExit);
    // The handler keeps the this pointer, so the view must stay where it was built.
    panel.onEvent = [this, settings, exit](ZTPanel&, int id, ZTPanelEvent event) {
        if (event != ZTPanelEvent::kPressed) return false;
        if (id == exit) pressExit();
        if (id == settings) pressChangeSettings();
        return true;  // the panel stays until the game is found
    };
}

void DownloadView::pressExit()
{
    if (ZTApplication* app = ZTApplication::sharedApplication()) app->terminate();
}

void DownloadView::pressChangeSettings()
{
    if (macRunnerDelegate != nullptr && macRunnerDelegate->downloadSettings != nullptr)
        macRunnerDelegate->downloadSettings->showContents();
}

void DownloadView::setText(int id, const std::string& text)
{
    // An unchanged text is skipped, so repeated reports of the same progress cause no repaint.
    if (id < 0 || panel.widget(id).text == text) return;
    panel.setText(id, text);
    m_stale = true;
}

void DownloadView::mySetLabel(const std::string& text) { setText(label, text); }

void DownloadView::mySetMessage(const std::string& text) { setText(message, text); }

void DownloadView::setProgress(int64_t received, int64_t expected)
{
    // Without a known total only the count is shown: 512 of 2048 gives "512 of 2048 bytes", 512 of
    // 0 gives "512 bytes".
    setText(progress, expected > 0 ? std::to_string(received) + " of " + std::to_string(expected) + " bytes"
                                   : std::to_string(received) + " bytes");
}

void DownloadView::update()
{
    if (!m_visible) return;
    panel.display();
    m_stale = false;
}

void DownloadView::refresh(bool uncovered)
{
    if (m_stale || uncovered) update();
}

DownloadSettings::DownloadSettings() : panel("Download Settings", 360, 160)
{
    panel.addLabel({20, 40, 80, 20}, "Host");
    textIPAddress = panel.addTextField({100, 36, 240, 24}, "Host", "");
    panel.addLabel({20, 76, 80, 20}, "Port");
    textPort = panel.addTextField({100, 72, 100, 24}, "Port", "");
    const int ok = panel.addButton({260, 116, 80, 28}, "OK", kResponseOK);
    const int cancel = panel.addButton({160, 116, 90, 28}, "Cancel", kResponseCancel);
    panel.setDefaultButton(ok);
    panel.setCancelButton(cancel);
    // Returning false lets the press close the panel, after OK has stored the fields.
    panel.onEvent = [this, ok](ZTPanel&, int id, ZTPanelEvent event) {
        if (event == ZTPanelEvent::kPressed && id == ok) pressOK();
        return false;
    };
}

void DownloadSettings::showContents()
{
    // Stops a second modal run from starting while the panel is up.
    if (m_visible) return;
    panel.setText(textIPAddress, Host_Defaults_String(kHostAddressKey));
    panel.setText(textPort, Host_Defaults_String(kHostPortKey));
    panel.focus(textIPAddress);
    m_visible = true;
    panel.runModal();
    // Needed after Cancel, which does not go through hideContents.
    m_visible = false;
    // The settings were painted over the download panel.
    if (macRunnerDelegate != nullptr && macRunnerDelegate->downloadPanel != nullptr)
        macRunnerDelegate->downloadPanel->invalidate();
}

void DownloadSettings::pressOK()
{
    // Stored and synchronized before the restart, so that it finds the new values.
    Host_Defaults_SetString(kHostAddressKey, panel.widget(textIPAddress).text);
    Host_Defaults_SetString(kHostPortKey, panel.widget(textPort).text);
    Host_Defaults_Synchronize();
    hideContents();
    if (macRunnerDelegate != nullptr) macRunnerDelegate->restartDownload();
}
