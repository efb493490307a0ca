// The dialog host the player sees: the launcher window as Qt widgets, its web panels as Qt WebEngine
// views, and the launcher's own loop draining Qt's event queue instead of QApplication::exec().
#pragma once

#include <QPixmap>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "window/dialog_host.h"
#include "window/dialog_templates.h"
#include "window/qt/qt_launcher_entry.h"

class QMenu;
class QMessageBox;
class QSocketNotifier;
class QWebEngineView;
class QWidget;
class QtSkinWindow;
class QtPaintCounter;
class QtKeyFilter;

class QtDialogHost : public IDialogHost {
public:
    // The name of the launcher's desktop entry (velmora-launcher.desktop), which is also the window's
    // class: the desktop finds the entry's icon and progress bar by it.
    static constexpr const char* kDesktopEntry = "velmora-launcher";

    // The QApplication must exist before the host and outlive it.
    QtDialogHost();
    ~QtDialogHost() override;
    QtDialogHost(const QtDialogHost&) = delete;
    QtDialogHost& operator=(const QtDialogHost&) = delete;

    bool CreateDialogWindow(int templateId, IDialogEvents* events) override;
    bool IsWindowAlive() override;
    void DestroyWindow() override;
    void ShowWindow() override;
    bool SetWindowRegion(int width, int height) override;
    void MoveWindow(const Rect& rect) override;
    Size ScreenSize() override;
    void SetWindowIcon(int iconId) override;
    void AppendSystemMenuItem(int commandId, const std::string& text) override;
    void RedrawWindow() override;
    void BeginWindowDrag() override;
    bool PumpEvents(int maxWaitMs) override;
    void WakeOnReadable(int fd) override;

    void MoveControl(int id, const Rect& rect, bool repaint) override;
    Rect ControlRect(int id) override;
    void SetControlZOrder(int id, ZOrder order) override;
    void ShowControl(int id, bool shown) override;
    void EnableControl(int id, bool enabled) override;
    void SetControlRegion(int id, const Rect& region) override;
    void SetControlImage(int id, int bitmapId) override;
    void SetControlText(int id, const std::string& text) override;
    std::string ControlText(int id) override;
    void SetControlFont(int id, const std::string& face, int points) override;
    void SetControlColors(int id, uint32_t textRgb, uint32_t backgroundRgb, uint32_t fieldRgb) override;

    int ComboAddString(int id, const std::string& text) override;
    int ComboInsertString(int id, int row, const std::string& text) override;
    int ComboGetCurSel(int id) override;
    void ComboSetCurSel(int id, int row) override;
    std::string ComboItemText(int id, int row) override;
    void ComboSetBackgroundColor(int id, uint32_t rgb) override;

    void SetCheck(int id, int state) override;
    int GetCheck(int id) override;

    int MessageBox(const std::string& text, const std::string& caption, unsigned flags) override;

    void SetTimer(unsigned id, unsigned periodMs) override;
    void KillTimer(unsigned id) override;

    std::unique_ptr<IModalBox> CreateModalBox(int templateId) override;
    int RunModal(IModalBox& box) override;

    int TrackPopupMenu(const std::vector<MenuItem>& items, int x, int y) override;
    bool OpenBox(int templateId) override;
    void CloseBox(int templateId) override;
    bool IsBoxOpen(int templateId) override;

    void Navigate(int id, const std::string& url) override;
    void KeepPagesLoaded(int id, const std::vector<std::string>& urls) override;
    void OpenUrl(const std::string& url) override;

    // When set, message boxes are answered by this function instead of the player, and not shown.
    std::function<int(const std::string& text, const std::string& caption, unsigned flags)> answerBoxes;
    // When set, called with each message box right after it opens; a click on one of its buttons
    // answers it as the player's would.
    std::function<void(QMessageBox& box)> onBoxShown;
    // When set, called with each menu right after it opens, and with each box beside the window.
    std::function<void(QMenu& menu)> onMenuShown;
    std::function<void(QWidget& box)> onBoxOpened;

    // Paint events received since the window was created: by one control, and by the window itself
    // (its background). -1 for a control the window does not have.
    int PaintCount(int id) const;
    int WindowPaintCount() const;
    // The widgets behind the window and its controls; null once the window is destroyed.
    QWidget* Window() const;
    QWidget* ControlWidget(int id) const;
    // The widget of an open box beside the window; null when it is not open.
    QWidget* BoxWidget(int templateId) const;
    // A key over the window, before its control has it: true when the window took it.
    bool OnWindowKey(unsigned key);

    // The picture of a bitmap resource, decoded on first use; null when there is no such bitmap.
    const QPixmap* Picture(int bitmapId);

private:
    // One page of a web panel: its view, the URL it was last told to load, and whether that is loaded.
    struct PageView {
        QWebEngineView* view;  // owned by the panel's frame
        QString url{};
        bool loaded = false;
        bool kept = false;  // one of the pages the panel keeps loaded
    };
    struct Control {
        ControlKind kind;
        QWidget* widget;  // owned by the window
        QtPaintCounter* paints;
        Rect rect;
        // A web view lies in a frame of the control's region, which clips it: a mask does not clip
        // one web view over another. Of a web panel's views, content is the one on show.
        QWidget* content = nullptr;
        std::optional<Rect> region{};
        std::vector<PageView> pages{};
    };
    struct Box {
        QPointer<QWidget> widget;  // owned by the window
        std::vector<int> ids;      // its controls
    };
    Control* Find(int id);
    const Control* Find(int id) const;
    // Makes the controls of dialog on parent; ids, when given, gets their ids.
    void AddControls(QWidget* parent, const DialogTemplate& dialog, std::vector<int>* ids);
    void PlaceWidget(Control& control);
    // A new, hidden view of the web panel id, whose notifications reach the window while it is on show.
    PageView& AddPageView(int id, Control& control);
    PageView* PageOf(Control& control, const QWidget* view);
    // Puts page on show in place of the view shown before, and tells the window as a navigation would.
    void ShowPage(int id, Control& control, PageView& page);
    // Puts the progress label's new text on the window's title and the launcher's icon as well while
    // a progress runs; neither shows one once the window is gone.
    void ShowProgressElsewhere(const std::string& label);

    // Outlives nothing it is handed to: queued calls aimed at it are dropped with the host.
    std::unique_ptr<QObject> m_context;
    IDialogEvents* m_events = nullptr;
    std::unique_ptr<QtSkinWindow> m_window;
    // A destroyed window waits here until its deletion is dispatched, since it is usually destroyed
    // from inside one of its own event handlers.
    std::unique_ptr<QtSkinWindow> m_closingWindow;
    QtPaintCounter* m_windowPaints = nullptr;
    std::map<int, Control> m_controls;
    std::map<int, Box> m_boxes;
    std::unique_ptr<QtKeyFilter> m_keys;
    std::map<unsigned, std::unique_ptr<QTimer>> m_timers;
    std::map<int, QPixmap> m_pictures;
    QTimer m_wakeUp;
    std::vector<std::unique_ptr<QSocketNotifier>> m_wakeOnReadable;
    bool m_quitDispatched = false;
    QtLauncherEntry m_launcherEntry{QString(kDesktopEntry) + ".desktop", "/com/velmora/Launcher"};
};
