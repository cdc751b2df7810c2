// The remote asset download mode's pieces: the download panel, the settings
// panel for the host and port it fetches from, the checks those settings pass
// before they make an address, and the reachability query.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "macos/ZTPanel.h"

struct HostEvent;

// The user settings of the download and the values state 0 writes when one is missing.
constexpr const char* kHostAddressKey = "host_ip_address_preference";
constexpr const char* kHostPortKey = "host_port_preference";
constexpr const char* kDefaultHostAddress = "127.0.0.1";
constexpr const char* kDefaultHostPort = "51268";

// The HTTP tag of the asset download; script requests use ids from 0 up.
constexpr int kAssetDownloadTag = -2;

// Shows where the download comes from, what happens and how many bytes came.
class DownloadView {
public:
    DownloadView();
    DownloadView* initWithFrame() { return this; }
    void drawRect() {}
    void pressExit();
    void pressChangeSettings();
    void mySetLabel(const std::string& text);
    void mySetMessage(const std::string& text);
    void setProgress(int64_t received, int64_t expected);

    void setVisible(bool visible)
    {
        m_stale = m_stale || (visible && !m_visible);
        m_visible = visible;
    }
    bool isVisible() const { return m_visible; }
    void center() {}
    // Paints the panel when it is visible.
    void update();
    // Paints it when it is visible and the window does not show it as it is:
    // its texts changed since it was painted, something else was painted
    // over it, or (uncovered) the window lost what it showed.
    void refresh(bool uncovered);
    // Something else was painted over the window.
    void invalidate() { m_stale = true; }
    bool takeEvent(const HostEvent& event)
    {
        const bool taken = m_visible && panel.takeEvent(event);
        m_stale = m_stale || taken;
        return taken;
    }

    std::string labelText() const { return panel.widget(label).text; }
    std::string messageText() const { return panel.widget(message).text; }
    std::string progressText() const { return panel.widget(progress).text; }

    ZTPanel panel;
    int label = -1;
    int message = -1;
    int progress = -1;

private:
    void setText(int id, const std::string& text);

    bool m_visible = false;
    bool m_stale = true;
};

// Edits the two settings; OK stores them and starts the download again.
class DownloadSettings {
public:
    DownloadSettings();
    // Fills the fields from the settings and runs the panel until OK or Cancel.
    void showContents();
    void hideContents() { m_visible = false; }
    void pressOK();
    bool isVisible() const { return m_visible; }

    ZTPanel panel;
    int textIPAddress = -1;
    int textPort = -1;

private:
    bool m_visible = false;
};

// A folder panel's outcome: the chosen locations (file paths).
struct ZTFolderPanel {
    std::vector<std::string> URLs;
    bool visible = true;
    void orderOut() { visible = false; }
};

class NetAvailability {
public:
    static bool isInternetAvailable();
};

// The user defaults file: "$XDG_CONFIG_HOME/<bundle id>/defaults.ini" (default "~/.config").
std::string Mac_UserDefaultsPath();

// The address of the package for the two settings, or "" when they do not
// pass: the host a name or an address, the port a number from 1 to 65535.
// Plain http only reaches a loopback host; any other is fetched over https.
std::string Mac_DownloadURL(const std::string& host, const std::string& port);
