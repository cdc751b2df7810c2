// The in-window panel host: modal panels the shell draws itself over the
// game's window (labels, text fields, buttons and lists). A panel takes the
// keyboard and the pointer and serves the host's events until a button ends
// it. Tab moves the focus, Return presses the default button (or activates
// the focused list's row), Escape presses the cancel button, the arrow and
// page keys move through a list, a double click activates a row.
//
// A script of steps can stand in for the user: while one is queued, panels
// take their steps from it, one a frame, and need no window.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct HostEvent;

struct ZTPanelRect {
    int x = 0, y = 0, width = 0, height = 0;
};

// A text (kText) is lines on the panel's face, scrolled by the wheel over
// it, the arrow and page keys (when no list has the focus) and clicks on its
// scroll bar, which it shows when it holds more lines than its frame.
enum class ZTPanelWidgetKind { kLabel, kTextField, kButton, kList, kText };

struct ZTPanelWidget {
    ZTPanelWidgetKind kind = ZTPanelWidgetKind::kLabel;
    ZTPanelRect frame;               // points from the panel's top left
    std::string name;                // what scripts call it: a button's title, a field's or list's role
    std::string text;                // a label's or button's text, a field's contents
    std::vector<std::string> items;  // a list's rows, a text's lines
    int selection = -1;              // a list's chosen row, -1 for none
    int firstShown = 0;              // a list's or text's top row in view
    int response = 0;                // what a button ends the panel with
    bool showTail = false;           // a label's text that does not fit shows its end
    bool secret = false;             // a field whose text is drawn as one '*' a character
};

// What a panel tells its owner, before it acts on it itself.
enum class ZTPanelEvent {
    kPressed,    // a button: answering true keeps the panel open
    kChosen,     // a list's chosen row changed
    kActivated,  // a list's row double-clicked, or Return on it
    kEdited,     // a field's text changed
};

class ZTPanel {
public:
    // A panel of width x height points.
    ZTPanel(std::string title, int width, int height);
    ~ZTPanel();
    ZTPanel(const ZTPanel&) = delete;
    ZTPanel& operator=(const ZTPanel&) = delete;

    // Each gives the widget's id.
    int addLabel(const ZTPanelRect& frame, const std::string& text);
    int addTextField(const ZTPanelRect& frame, const std::string& name, const std::string& text);
    int addButton(const ZTPanelRect& frame, const std::string& title, int response);
    int addList(const ZTPanelRect& frame, const std::string& name);
    // Lines of textLineStep() points each, named "text" for scripts.
    int addText(const ZTPanelRect& frame, std::vector<std::string> lines);
    void setDefaultButton(int button) { m_defaultButton = button; }
    void setCancelButton(int button) { m_cancelButton = button; }

    ZTPanelWidget& widget(int id) { return m_widgets[size_t(id)]; }
    const ZTPanelWidget& widget(int id) const { return m_widgets[size_t(id)]; }
    void setText(int id, const std::string& text) { m_widgets[size_t(id)].text = text; }
    // New rows, none chosen, the first in view.
    void setItems(int list, std::vector<std::string> items);
    // Chooses a row (-1: none) and scrolls it into view; tells the owner when it changed.
    void choose(int list, int row);
    void focus(int id) { m_focus = id; }
    int focused() const { return m_focus; }

    // The owner's handler of the panel's events (widget id, event).
    std::function<bool(ZTPanel&, int, ZTPanelEvent)> onEvent;

    // Runs the panel until a button or stopModal ends it, and gives the
    // response it ended with. Closing the window, the application's end, a
    // script that runs out, and a panel with neither a window nor a script
    // end it with the cancel button's response (0 without one).
    int runModal();
    void stopModal(int response);
    bool isRunning() const { return m_running; }

    // A panel shown while the application goes on (not modal): display()
    // paints it over the window once, takeEvent() gives it one of the host's
    // keyboard or pointer events and answers whether the panel used it.
    void display();
    bool takeEvent(const HostEvent& event);

    // Presses a button as the user would: tells the owner, then ends the panel
    // with its response unless the owner kept it open.
    void press(int button);
    void activate(int list, int row);

    const std::string& title() const { return m_title; }
    // The width of UTF-8 text in the panels' font, in points.
    static double textWidth(const std::string& text);
    // The text, or the head of it that fits in width points with "..." after it.
    static std::string fittedText(const std::string& text, double width);
    // The height of a line of the panels' font, in points.
    static int lineHeight();
    // The step from one line of a text to the next, in points.
    static int textLineStep();
    // The width a text's lines have beside its scroll bar.
    static int textWidthBesideScrollBar(int width);
    // The most characters a line width points wide shows, however little
    // they advance (a run of combining marks): past them a line is cut.
    static size_t mostCharactersShown(double width);
    // The size in points of the window panels are shown in; false without one.
    static bool windowSize(int* width, int* height);
    int width() const { return m_width; }
    int height() const { return m_height; }
    // The panel's widget of that name, or -1.
    int find(const std::string& name) const;

private:
    class Painter;
    friend class Painter;

    bool tell(int id, ZTPanelEvent event) { return onEvent && onEvent(*this, id, event); }
    int cancelResponse() const;
    bool performStep();
    void handleKey(const HostEvent& event);
    void handleText(const uint16_t* characters, int count);
    void handleClick(double x, double y);
    void handleWheel(double x, double y, double amount);
    void moveFocus();
    void scrollIntoView(int list);
    int visibleRows(const ZTPanelWidget& list) const;
    // Scrolls a text by rows (down when positive), kept within its lines.
    void scroll(int text, int rows);
    // The panel's text that holds more lines than it shows, or -1.
    int scrolledText() const;
    int widgetAt(double x, double y) const;

    std::string m_title;
    int m_width;
    int m_height;
    std::vector<ZTPanelWidget> m_widgets;
    int m_defaultButton = -1;
    int m_cancelButton = -1;
    int m_focus = -1;
    bool m_running = false;
    int m_response = 0;
    // Where the panel sat in the window when last drawn (panel points), and
    // the scale it was drawn at (below 1 when the window is smaller than it).
    double m_originX = 0, m_originY = 0;
    double m_scale = 1;
    // The last click on a list row, for double clicks.
    int m_lastClickList = -1, m_lastClickRow = -1;
    double m_lastClickTime = 0;
    // The painter of a panel shown without being modal.
    std::unique_ptr<Painter> m_painter;
};

// Steps that panels perform in place of the user.
struct ZTPanelStep {
    enum Kind {
        kType,      // the field named target gets the text value
        kChoose,    // the list named target chooses the row value
        kActivate,  // the list named target activates the row value
        kPress,     // the button titled target is pressed
        kScroll,    // the text named target scrolls by value rows, as the wheel would
    };
    Kind kind = kPress;
    std::string target;
    std::string value;
};

// Queues steps for the panels to come. A step whose widget or row does not
// exist ends its panel as cancelled and drops the rest of the script.
void ZTPanel_SetScript(std::vector<ZTPanelStep> steps);
// Steps not yet performed.
size_t ZTPanel_ScriptRemaining();
