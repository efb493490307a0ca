#include "window/qt/qt_dialog_host.h"

#include <QAbstractEventDispatcher>
#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QDialog>
#include <QElapsedTimer>
#include <QImage>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QSslCertificate>
#include <QStyleOptionComboBox>
#include <QStylePainter>
#include <QUrl>
#include <QWebEngineCertificateError>
#include <QWebEnginePage>
#include <QWebEngineView>
#include <QWindow>
#include <algorithm>
#include <charconv>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/certificates.h"
#include "platform/command_line.h"
#include "platform/resources.h"
#include "window/control_ids.h"

namespace {

// The chain as the server sent it, in DER.
std::vector<std::string> DerChain(const QList<QSslCertificate>& chain) {
    std::vector<std::string> der;
    for (const QSslCertificate& certificate : chain) der.push_back(certificate.toDer().toStdString());
    return der;
}

// A drop-down list box of the template is as tall as its open list; what stays on the window is the
// field, as tall as the skin's slot for it, and the list rows are as tall as the Windows list draws
// them for the window's font.
constexpr int kComboFieldHeight = 21;
constexpr int kComboRowHeight = 16;

// The template font of the launcher window; the installing box keeps the toolkit's dialog font.
constexpr int kWindowFontPoints = 9;

constexpr qint64 kDrainSliceMs = 10;

// Image controls that notify their clicks (the banner dots and the click area over the banner); every
// other picture lets the pointer through to the window, which hit-tests its painted buttons itself.
bool IsClickableImage(int id) {
    return id == IDC_BANNER_LINK ||
           std::find(std::begin(kDotIds), std::end(kDotIds), id) != std::end(kDotIds);
}

QColor FromRgb(uint32_t rgb) { return QColor((rgb >> 16) & 0xFF, (rgb >> 8) & 0xFF, rgb & 0xFF); }

QString FromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

QRect ToQRect(const Rect& rect) { return QRect(rect.x, rect.y, rect.width, rect.height); }

unsigned KeyFlags(const QMouseEvent* event) { return (event->buttons() & Qt::LeftButton) ? MK_LBUTTON : 0; }

class QtImageControl : public QWidget {
public:
    // A painted button (pictures given) shows its hover and pressed pictures, the ids after its own, and
    // notifies its click when the left button is released over it; any other notifying image notifies
    // on the press.
    QtImageControl(QWidget* parent, std::function<void()> clicked,
                   std::function<const QPixmap*(int)> pictures = {})
        : QWidget(parent), m_clicked(std::move(clicked)), m_pictures(std::move(pictures)) {
        if (!m_clicked) setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    // The picture is drawn scaled to the control, so a bar that grows needs no new picture.
    void SetPicture(int bitmapId, const QPixmap* picture) {
        if (bitmapId == m_bitmapId) return;
        m_bitmapId = bitmapId;
        m_picture = picture != nullptr ? *picture : QPixmap();
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QPixmap* state = m_pictures && m_state != 0 ? m_pictures(m_bitmapId + m_state) : nullptr;
        const QPixmap& picture = state != nullptr ? *state : m_picture;
        if (picture.isNull()) return;
        QPainter painter(this);
        painter.drawPixmap(rect(), picture);
    }
    // A notifying static control reports the click on the press; a painted button shows itself pressed.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton) return;
        if (!m_pictures) return m_clicked();
        SetState(kPressed);
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (event->button() != Qt::LeftButton || !m_pictures) return;
        const bool over = rect().contains(event->position().toPoint());
        SetState(over ? kHover : kNormal);
        if (over) m_clicked();
    }
    void enterEvent(QEnterEvent*) override { SetState(kHover); }
    void leaveEvent(QEvent*) override { SetState(kNormal); }

private:
    static constexpr int kNormal = 0, kHover = 1, kPressed = 2;
    void SetState(int state) {
        if (state == m_state) return;
        m_state = state;
        update();
    }

    std::function<void()> m_clicked;
    std::function<const QPixmap*(int)> m_pictures;
    int m_bitmapId = 0;
    int m_state = kNormal;
    QPixmap m_picture;
};

// A combo box whose field can show a text of its own in place of the selected row's, as a text set
// on the window's combo box shows until the player picks another row.
class QtComboBox : public QComboBox {
public:
    explicit QtComboBox(QWidget* parent) : QComboBox(parent) {
        QObject::connect(this, &QComboBox::currentIndexChanged, this, [this] { SetShownText({}); });
    }
    QString ShownText() const { return m_shown.isEmpty() ? currentText() : m_shown; }
    void SetShownText(const QString& text) {
        if (text == m_shown) return;
        m_shown = text;
        update();
    }
    void SetFieldColors(const QColor& text, const std::optional<QColor>& cells,
                        const std::optional<QColor>& field) {
        m_text = text;
        m_cells = cells;
        m_field = field;
        update();
    }

protected:
    // The edit field is filled with the field's colour and its text is written on cells of their own
    // colour, as a text drawn opaquely; the frame and the arrow are the style's.
    void paintEvent(QPaintEvent*) override {
        QStylePainter painter(this);
        QStyleOptionComboBox option;
        initStyleOption(&option);
        option.currentText = ShownText();
        painter.drawComplexControl(QStyle::CC_ComboBox, option);
        const QRect field =
            style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
        if (m_field) painter.fillRect(field, *m_field);
        if (option.currentText.isEmpty()) return;
        const QFontMetrics metrics(font());
        const int top = field.top() + (field.height() - metrics.height()) / 2;
        const QRect cells(field.left(), top,
                          std::min(metrics.horizontalAdvance(option.currentText), field.width()),
                          metrics.height());
        painter.setClipRect(field);
        if (m_cells) painter.fillRect(cells, *m_cells);
        painter.setPen(m_text);
        painter.drawText(cells, Qt::AlignLeft | Qt::AlignVCenter, option.currentText);
    }

private:
    QString m_shown;
    QColor m_text = Qt::black;
    std::optional<QColor> m_cells;
    std::optional<QColor> m_field;
};

class QtTextControl : public QWidget {
public:
    QtTextControl(QWidget* parent, Qt::Alignment alignment) : QWidget(parent), m_alignment(alignment) {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        m_textColor = palette().color(QPalette::WindowText);
    }

    const QString& Text() const { return m_text; }
    void SetText(const QString& text) {
        if (text == m_text) return;
        m_text = text;
        update();
    }
    void SetColors(const QColor& text, const std::optional<QColor>& background) {
        if (text == m_textColor && background == m_background) return;
        m_textColor = text;
        m_background = background;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        if (m_background) painter.fillRect(rect(), *m_background);
        painter.setPen(m_textColor);
        // A one-line label sized by its characters (the progress label: 6 pixels each and 2 more)
        // takes a smaller face where the sans face is wider than that, so nothing of it is cut and a
        // column of the label's colour stays at its right edge.
        QFont face = font();
        while (!m_text.contains(' ') && QFontMetrics(face).horizontalAdvance(m_text) >= width() &&
               face.pointSizeF() > 5.0)
            face.setPointSizeF(face.pointSizeF() - 0.5);
        painter.setFont(face);
        painter.drawText(rect(), static_cast<int>(m_alignment) | Qt::TextWordWrap, m_text);
    }

private:
    Qt::Alignment m_alignment;
    QString m_text;
    QColor m_textColor;
    std::optional<QColor> m_background;
};

// The installing box: Enter ends it with IDOK, Escape and the window's close button with IDCANCEL.
class QtBoxDialog : public QDialog {
public:
    void reject() override { done(IDCANCEL); }

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (event->key() == Qt::Key_Escape) {
            done(IDCANCEL);
        } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
            done(IDOK);
        } else {
            QDialog::keyPressEvent(event);
        }
    }
};

class QtModalBox : public IModalBox {
public:
    explicit QtModalBox(const DialogTemplate& dialog) {
        m_dialog.setWindowTitle(FromUtf8(platform::ApplicationTitle()));
        m_dialog.setFixedSize(dialog.size.width, dialog.size.height);
        for (const ControlTemplate& entry : dialog.controls) {
            if (entry.kind != ControlKind::Text) continue;
            auto* text = new QtTextControl(&m_dialog, Qt::AlignHCenter | Qt::AlignTop);
            text->SetText(FromUtf8(entry.text));
            text->setGeometry(ToQRect(entry.rect));
        }
    }

    // A worker ends the box from its own thread; the dialog is only touched on the user-interface
    // thread, where the queued call runs inside the box's own loop or, when the box is not shown yet,
    // finds it hidden and leaves the result for RunModal.
    void EndDialog(int result) override {
        {
            std::lock_guard lock(m_mutex);
            if (m_result) return;
            m_result = result;
        }
        QMetaObject::invokeMethod(
            &m_dialog,
            [this, result] {
                if (m_dialog.isVisible()) m_dialog.done(result);
            },
            Qt::QueuedConnection);
    }

    int Run() {
        {
            std::lock_guard lock(m_mutex);
            if (m_result) return *m_result;
        }
        return m_dialog.exec();
    }

private:
    QtBoxDialog m_dialog;
    std::mutex m_mutex;
    std::optional<int> m_result;
};

}  // namespace

class QtPaintCounter : public QObject {
public:
    explicit QtPaintCounter(QObject* watched) : QObject(watched) { watched->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return false;
    }
};

class QtSkinWindow : public QWidget {
public:
    QtSkinWindow(QtDialogHost& host, IDialogEvents& events) : m_host(host), m_events(events) {
        setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
        setAttribute(Qt::WA_OpaquePaintEvent);
        setMouseTracking(true);
    }

    // Where the window system cannot move the window itself, the window follows the pointer until the
    // left button is released; that release ends the drag and is no click.
    void BeginDrag() {
        QWindow* handle = windowHandle();
        if (handle != nullptr && handle->startSystemMove()) return;
        m_dragging = true;
        m_dragOffset = m_lastPointer - pos();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        const QPixmap* background = m_host.Picture(m_events.BackgroundBitmapId());
        if (background == nullptr) return;
        QPainter painter(this);
        painter.drawPixmap(0, 0, *background);
    }

    void mouseMoveEvent(QMouseEvent* event) override {
        m_lastPointer = event->globalPosition().toPoint();
        if (m_dragging) {
            move(m_lastPointer - m_dragOffset);
            return;
        }
        QPoint at = event->position().toPoint();
        m_events.OnMouseMove(KeyFlags(event), at.x(), at.y());
    }

    void mousePressEvent(QMouseEvent* event) override {
        m_lastPointer = event->globalPosition().toPoint();
        if (event->button() != Qt::LeftButton) return;
        QPoint at = event->position().toPoint();
        m_events.OnLButtonDown(KeyFlags(event), at.x(), at.y());
    }

    void mouseReleaseEvent(QMouseEvent* event) override {
        m_lastPointer = event->globalPosition().toPoint();
        QPoint at = event->position().toPoint();
        if (event->button() == Qt::RightButton && !m_dragging) {
            m_events.OnRButtonUp(KeyFlags(event), at.x(), at.y());
            return;
        }
        if (event->button() != Qt::LeftButton) return;
        if (m_dragging) {
            m_dragging = false;
            return;
        }
        m_events.OnLButtonUp(KeyFlags(event), at.x(), at.y());
    }

    bool event(QEvent* event) override {
        if (event->type() == QEvent::WindowActivate) m_events.OnSetFocus();
        return QWidget::event(event);
    }

    // The window manager's close request ends the launcher as its own close button does.
    void closeEvent(QCloseEvent* event) override {
        event->ignore();
        m_host.DestroyWindow();
    }

private:
    QtDialogHost& m_host;
    IDialogEvents& m_events;
    bool m_dragging = false;
    QPoint m_dragOffset;
    QPoint m_lastPointer;
};

// The space bar over the window goes to the window first, whichever of its controls has the focus: it
// pauses and resumes a download. A key the window does not take goes on to the control.
class QtKeyFilter : public QObject {
public:
    explicit QtKeyFilter(QtDialogHost& host) : m_host(host) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const auto* key = static_cast<QKeyEvent*>(event);
        const auto* widget = qobject_cast<QWidget*>(watched);
        if (key->key() != Qt::Key_Space || key->isAutoRepeat() || widget == nullptr ||
            widget->window() != m_host.Window())
            return false;
        return m_host.OnWindowKey(VK_SPACE);
    }

private:
    QtDialogHost& m_host;
};

QtDialogHost::QtDialogHost() : m_context(std::make_unique<QObject>()) { m_wakeUp.setSingleShot(true); }

QtDialogHost::~QtDialogHost() = default;

QtDialogHost::Control* QtDialogHost::Find(int id) {
    auto found = m_controls.find(id);
    return found != m_controls.end() ? &found->second : nullptr;
}

const QtDialogHost::Control* QtDialogHost::Find(int id) const {
    auto found = m_controls.find(id);
    return found != m_controls.end() ? &found->second : nullptr;
}

const QPixmap* QtDialogHost::Picture(int bitmapId) {
    if (bitmapId == 0) return nullptr;
    auto found = m_pictures.find(bitmapId);
    if (found == m_pictures.end()) {
        std::span<const uint8_t> bytes = platform::BitmapResource(bitmapId);
        QImage image = QImage::fromData(bytes.data(), static_cast<int>(bytes.size()), "BMP");
        found = m_pictures.emplace(bitmapId, QPixmap::fromImage(image)).first;
    }
    return found->second.isNull() ? nullptr : &found->second;
}

bool QtDialogHost::CreateDialogWindow(int templateId, IDialogEvents* events) {
    const DialogTemplate* dialog = FindDialogTemplate(templateId);
    if (dialog == nullptr || events == nullptr || m_window) return false;
    m_events = events;
    m_quitDispatched = false;
    m_window = std::make_unique<QtSkinWindow>(*this, *events);
    m_window->setWindowTitle(FromUtf8(platform::ApplicationTitle()));
    m_window->resize(dialog->size.width, dialog->size.height);
    m_windowPaints = new QtPaintCounter(m_window.get());
    QFont font = m_window->font();
    font.setPointSize(kWindowFontPoints);
    m_window->setFont(font);
    AddControls(m_window.get(), *dialog, nullptr);
    m_keys = std::make_unique<QtKeyFilter>(*this);
    QApplication::instance()->installEventFilter(m_keys.get());
    return true;
}

void QtDialogHost::AddControls(QWidget* parent, const DialogTemplate& dialog, std::vector<int>* ids) {
    for (const ControlTemplate& entry : dialog.controls) {
        const int id = entry.id;
        QWidget* widget = nullptr;
        QWidget* content = nullptr;
        switch (entry.kind) {
            case ControlKind::PushButton: {
                auto* button = new QPushButton(FromUtf8(entry.text), parent);
                button->setFlat(true);
                // The window's push button lies outside it, reached through its painted start button: the
                // keyboard never gives it the focus, so no key presses it unseen.
                button->setFocusPolicy(Qt::NoFocus);
                QObject::connect(button, &QPushButton::clicked,
                                 [this, id] { m_events->OnCommand(id, BN_CLICKED); });
                widget = button;
                break;
            }
            case ControlKind::Image: {
                std::function<void()> clicked;
                if (IsClickableImage(id)) clicked = [this, id] { m_events->OnCommand(id, BN_CLICKED); };
                widget = new QtImageControl(parent, std::move(clicked));
                break;
            }
            case ControlKind::Button:
                widget = new QtImageControl(
                    parent, [this, id] { m_events->OnCommand(id, BN_CLICKED); },
                    [this](int bitmapId) { return Picture(bitmapId); });
                break;
            case ControlKind::Text: {
                auto* text = new QtTextControl(parent, Qt::AlignLeft | Qt::AlignTop);
                text->SetText(FromUtf8(entry.text));
                widget = text;
                break;
            }
            case ControlKind::Edit: {
                auto* edit = new QLineEdit(FromUtf8(entry.text), parent);
                edit->setFrame(false);
                widget = edit;
                break;
            }
            case ControlKind::ComboBox: {
                auto* combo = new QtComboBox(parent);
                QObject::connect(combo, &QComboBox::activated,
                                 [this, id] { m_events->OnCommand(id, CBN_SELCHANGE); });
                widget = combo;
                break;
            }
            case ControlKind::CheckBox: {
                auto* check = new QCheckBox(parent);
                QObject::connect(check, &QCheckBox::clicked,
                                 [this, id] { m_events->OnCommand(id, BN_CLICKED); });
                widget = check;
                break;
            }
            case ControlKind::WebView:
                widget = new QWidget(parent);
                break;
        }
        // As in a dialog made from a template, the first control lies on top of the later ones.
        widget->lower();
        Control& control =
            m_controls[id] = {entry.kind, widget, new QtPaintCounter(widget), entry.rect, content};
        if (ids != nullptr) ids->push_back(id);
        if (entry.kind == ControlKind::WebView) {
            control.content = AddPageView(id, control).view;
            control.content->show();
        }
        PlaceWidget(control);
        if (entry.bitmapId != 0) SetControlImage(id, entry.bitmapId);
    }
}

bool QtDialogHost::IsWindowAlive() { return m_window != nullptr; }

void QtDialogHost::DestroyWindow() {
    if (!m_window) return;
    while (!m_boxes.empty()) CloseBox(m_boxes.begin()->first);
    m_keys.reset();
    m_launcherEntry.Show(std::nullopt);
    for (auto& [id, timer] : m_timers) timer->stop();
    m_controls.clear();
    m_windowPaints = nullptr;
    m_window->hide();
    m_closingWindow = std::move(m_window);
    QMetaObject::invokeMethod(
        m_context.get(),
        [this] {
            m_closingWindow.reset();
            m_quitDispatched = true;
        },
        Qt::QueuedConnection);
}

void QtDialogHost::ShowWindow() {
    if (!m_window) return;
    m_window->show();
    m_window->raise();
    m_window->activateWindow();
}

bool QtDialogHost::SetWindowRegion(int width, int height) {
    if (!m_window || width <= 0 || height <= 0) return false;
    m_window->setMask(QRegion(0, 0, width, height));
    return true;
}

void QtDialogHost::MoveWindow(const Rect& rect) {
    if (!m_window) return;
    m_window->setGeometry(ToQRect(rect));
    m_window->raise();
}

Size QtDialogHost::ScreenSize() {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return {};
    return {screen->size().width(), screen->size().height()};
}

void QtDialogHost::SetWindowIcon(int iconId) {
    const QPixmap* icon = Picture(iconId);
    if (m_window && icon != nullptr) m_window->setWindowIcon(QIcon(*icon));
}

// Window managers on Linux offer no menu of the window's own that a program can add entries to, and
// the about entry opens nothing; the entry is left out.
void QtDialogHost::AppendSystemMenuItem(int, const std::string&) {}

void QtDialogHost::RedrawWindow() {
    if (m_window) m_window->repaint();
}

void QtDialogHost::BeginWindowDrag() {
    if (m_window) m_window->BeginDrag();
}

bool QtDialogHost::PumpEvents(int maxWaitMs) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (dispatcher == nullptr) return !m_quitDispatched;
    // One round of the dispatcher may leave events of a lower priority waiting, so it runs until the
    // queue is dry, but no longer than a slice: a page that keeps producing events must not hold up
    // the launcher's loop.
    bool dispatched = false;
    QElapsedTimer slice;
    slice.start();
    while (!m_quitDispatched && slice.elapsed() < kDrainSliceMs &&
           dispatcher->processEvents(QEventLoop::AllEvents)) {
        dispatched = true;
    }
    if (!dispatched && maxWaitMs > 0 && !m_quitDispatched) {
        // The timer is only there to wake the wait up when nothing else does.
        m_wakeUp.start(maxWaitMs);
        dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
        m_wakeUp.stop();
    }
    // The launcher never enters QApplication::exec(), so objects deleted later from outside any event
    // handler would wait for a loop that never comes.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return !m_quitDispatched;
}

void QtDialogHost::WakeOnReadable(int fd) {
    // Its activation is all it does: the wait ends, and the loop's pass reads what came.
    m_wakeOnReadable.push_back(std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read));
}

void QtDialogHost::PlaceWidget(Control& control) {
    const Rect& rect = control.rect;
    if (control.kind == ControlKind::ComboBox) {
        auto* combo = static_cast<QComboBox*>(control.widget);
        const int field = std::min(rect.height, kComboFieldHeight);
        combo->setGeometry(rect.x, rect.y, rect.width, field);
        combo->setMaxVisibleItems(std::max(1, (rect.height - field) / kComboRowHeight));
        return;
    }
    if (control.content != nullptr) {
        // The frame is the region's part of the control; the pages keep their place below it.
        QRect whole(0, 0, rect.width, rect.height);
        QRect shown = control.region ? whole.intersected(ToQRect(*control.region)) : whole;
        control.widget->setGeometry(shown.translated(rect.x, rect.y));
        for (PageView& page : control.pages) {
            // A kept page that is not on show waits outside the frame, still shown: the engine keeps
            // it drawn, so showing it again costs no new drawing (hiding and showing a web view does).
            QRect at = whole.translated(-shown.topLeft());
            if (page.view != control.content) at.translate(0, shown.bottom() + rect.height + 1);
            page.view->setGeometry(at);
        }
        return;
    }
    control.widget->setGeometry(ToQRect(rect));
}

void QtDialogHost::MoveControl(int id, const Rect& rect, bool) {
    Control* control = Find(id);
    if (control == nullptr) return;
    control->rect = rect;
    PlaceWidget(*control);
}

Rect QtDialogHost::ControlRect(int id) {
    Control* control = Find(id);
    return control != nullptr ? control->rect : Rect{};
}

void QtDialogHost::SetControlZOrder(int id, ZOrder order) {
    Control* control = Find(id);
    if (control == nullptr) return;
    if (order == ZOrder::Top) {
        control->widget->raise();
    } else {
        control->widget->lower();
    }
}

void QtDialogHost::ShowControl(int id, bool shown) {
    if (Control* control = Find(id)) control->widget->setVisible(shown);
}

void QtDialogHost::EnableControl(int id, bool enabled) {
    if (Control* control = Find(id)) control->widget->setEnabled(enabled);
}

void QtDialogHost::SetControlRegion(int id, const Rect& region) {
    Control* control = Find(id);
    if (control == nullptr) return;
    if (control->content == nullptr) {
        control->widget->setMask(QRegion(ToQRect(region)));
        return;
    }
    control->region = region;
    PlaceWidget(*control);
}

void QtDialogHost::SetControlImage(int id, int bitmapId) {
    Control* control = Find(id);
    if (control == nullptr || (control->kind != ControlKind::Image && control->kind != ControlKind::Button))
        return;
    const QPixmap* picture = Picture(bitmapId);
    static_cast<QtImageControl*>(control->widget)->SetPicture(bitmapId, picture);
    if (picture == nullptr) return;
    control->rect.width = picture->width();
    control->rect.height = picture->height();
    PlaceWidget(*control);
}

void QtDialogHost::SetControlText(int id, const std::string& text) {
    Control* control = Find(id);
    if (control == nullptr) return;
    const QString value = FromUtf8(text);
    switch (control->kind) {
        case ControlKind::Text:
            static_cast<QtTextControl*>(control->widget)->SetText(value);
            break;
        case ControlKind::PushButton:
        case ControlKind::CheckBox:
            static_cast<QAbstractButton*>(control->widget)->setText(value);
            break;
        case ControlKind::ComboBox:
            static_cast<QtComboBox*>(control->widget)->SetShownText(value);
            break;
        case ControlKind::Edit:
            static_cast<QLineEdit*>(control->widget)->setText(value);
            break;
        case ControlKind::Image:
        case ControlKind::Button:
        case ControlKind::WebView:
            break;
    }
    if (id == IDC_PERCENT) ShowProgressElsewhere(text);
}

// A progress runs while the bar is neither empty nor full: the bar stays as the last message left it,
// and a version check that finds nothing to fetch leaves it at 0 %, a finished download at 100 % and
// a failed one at -1 %.
void QtDialogHost::ShowProgressElsewhere(const std::string& label) {
    int percent = 0;
    const auto [end, error] = std::from_chars(label.data(), label.data() + label.size(), percent);
    const bool running = error == std::errc() && percent > 0 && percent < 100;
    const QString title = FromUtf8(platform::ApplicationTitle());
    m_window->setWindowTitle(running ? title + QStringLiteral(" — ") + FromUtf8(label) : title);
    m_launcherEntry.Show(running ? std::optional<int>(percent) : std::nullopt);
}

std::string QtDialogHost::ControlText(int id) {
    Control* control = Find(id);
    if (control == nullptr) return {};
    switch (control->kind) {
        case ControlKind::Text:
            return static_cast<QtTextControl*>(control->widget)->Text().toStdString();
        case ControlKind::PushButton:
        case ControlKind::CheckBox:
            return static_cast<QAbstractButton*>(control->widget)->text().toStdString();
        case ControlKind::ComboBox:
            return static_cast<QtComboBox*>(control->widget)->ShownText().toStdString();
        case ControlKind::Edit:
            return static_cast<QLineEdit*>(control->widget)->text().toStdString();
        case ControlKind::Image:
        case ControlKind::Button:
        case ControlKind::WebView:
            break;
    }
    return {};
}

void QtDialogHost::SetControlFont(int id, const std::string& face, int points) {
    Control* control = Find(id);
    if (control == nullptr) return;
    // The Korean serif face of the version line has its fontconfig stand-in; every other face of the
    // launcher is a plain sans face.
    QFont font = face == "궁서" ? QFont(QStringLiteral("Noto Serif CJK KR")) : QApplication::font();
    font.setPointSize(points);
    control->widget->setFont(font);
}

void QtDialogHost::SetControlColors(int id, uint32_t textRgb, uint32_t backgroundRgb, uint32_t fieldRgb) {
    Control* control = Find(id);
    if (control == nullptr) return;
    std::optional<QColor> background, field;
    if (backgroundRgb != kTransparent) background = FromRgb(backgroundRgb);
    if (fieldRgb != kTransparent) field = FromRgb(fieldRgb);
    if (control->kind == ControlKind::Text) {
        static_cast<QtTextControl*>(control->widget)->SetColors(FromRgb(textRgb), background);
        return;
    }
    if (control->kind == ControlKind::Edit) {
        QPalette palette = control->widget->palette();
        palette.setColor(QPalette::Text, FromRgb(textRgb));
        if (background) palette.setColor(QPalette::Base, *background);
        control->widget->setPalette(palette);
        return;
    }
    if (control->kind != ControlKind::ComboBox) return;
    static_cast<QtComboBox*>(control->widget)
        ->SetFieldColors(FromRgb(textRgb), background, field ? field : background);
}

int QtDialogHost::ComboAddString(int id, const std::string& text) {
    Control* control = Find(id);
    if (control == nullptr || control->kind != ControlKind::ComboBox) return -1;
    auto* combo = static_cast<QComboBox*>(control->widget);
    combo->addItem(FromUtf8(text));
    return combo->count() - 1;
}

int QtDialogHost::ComboInsertString(int id, int row, const std::string& text) {
    Control* control = Find(id);
    if (control == nullptr || control->kind != ControlKind::ComboBox) return -1;
    auto* combo = static_cast<QComboBox*>(control->widget);
    if (row < 0 || row > combo->count()) row = combo->count();
    combo->insertItem(row, FromUtf8(text));
    return row;
}

int QtDialogHost::ComboGetCurSel(int id) {
    Control* control = Find(id);
    if (control == nullptr || control->kind != ControlKind::ComboBox) return -1;
    return static_cast<QComboBox*>(control->widget)->currentIndex();
}

void QtDialogHost::ComboSetCurSel(int id, int row) {
    Control* control = Find(id);
    if (control == nullptr || control->kind != ControlKind::ComboBox) return;
    auto* combo = static_cast<QComboBox*>(control->widget);
    combo->setCurrentIndex(row >= 0 && row < combo->count() ? row : -1);
}

std::string QtDialogHost::ComboItemText(int id, int row) {
    Control* control = Find(id);
    if (control == nullptr || control->kind != ControlKind::ComboBox) return {};
    auto* combo = static_cast<QComboBox*>(control->widget);
    if (row < 0 || row >= combo->count()) return {};
    return combo->itemText(row).toStdString();
}

// The colour is the drop-down list's background; its rows are always written in white.
void QtDialogHost::ComboSetBackgroundColor(int id, uint32_t rgb) {
    Control* control = Find(id);
    if (control == nullptr || control->kind != ControlKind::ComboBox) return;
    QAbstractItemView* list = static_cast<QComboBox*>(control->widget)->view();
    QPalette palette = list->palette();
    palette.setColor(QPalette::Base, FromRgb(rgb));
    palette.setColor(QPalette::Window, FromRgb(rgb));
    palette.setColor(QPalette::Text, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::white);
    list->setPalette(palette);
}

void QtDialogHost::SetCheck(int id, int state) {
    Control* control = Find(id);
    if (control == nullptr || control->kind != ControlKind::CheckBox) return;
    static_cast<QCheckBox*>(control->widget)->setChecked(state != 0);
}

int QtDialogHost::GetCheck(int id) {
    Control* control = Find(id);
    if (control == nullptr || control->kind != ControlKind::CheckBox) return 0;
    return static_cast<QCheckBox*>(control->widget)->isChecked() ? 1 : 0;
}

int QtDialogHost::MessageBox(const std::string& text, const std::string& caption, unsigned flags) {
    if (answerBoxes) return answerBoxes(text, caption, flags);
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    switch (flags & 0xF0) {
        case MB_ICONEXCLAMATION:
            icon = QMessageBox::Warning;
            break;
        case MB_ICONSTOP:
            icon = QMessageBox::Critical;
            break;
        case MB_ICONQUESTION:
            icon = QMessageBox::Question;
            break;
    }
    const bool okCancel = (flags & 0xF) == MB_OKCANCEL;
    QMessageBox box(icon, FromUtf8(caption), FromUtf8(text),
                    okCancel ? QMessageBox::Ok | QMessageBox::Cancel : QMessageBox::Ok, m_window.get());
    box.setDefaultButton(okCancel && (flags & MB_DEFBUTTON2) != 0 ? QMessageBox::Cancel : QMessageBox::Ok);
    if (onBoxShown) QTimer::singleShot(0, &box, [this, &box] { onBoxShown(box); });
    return box.exec() == QMessageBox::Ok ? IDOK : IDCANCEL;
}

void QtDialogHost::SetTimer(unsigned id, unsigned periodMs) {
    std::unique_ptr<QTimer>& timer = m_timers[id];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        QObject::connect(timer.get(), &QTimer::timeout, [this, id] {
            if (m_events != nullptr) m_events->OnTimer(id);
        });
    }
    timer->start(static_cast<int>(periodMs));
}

// The timer object stays: a handler may kill the very timer whose tick it is handling.
void QtDialogHost::KillTimer(unsigned id) {
    auto found = m_timers.find(id);
    if (found != m_timers.end()) found->second->stop();
}

std::unique_ptr<IModalBox> QtDialogHost::CreateModalBox(int templateId) {
    const DialogTemplate* dialog = FindDialogTemplate(templateId);
    if (dialog == nullptr) return nullptr;
    return std::make_unique<QtModalBox>(*dialog);
}

int QtDialogHost::RunModal(IModalBox& box) {
    auto* modal = dynamic_cast<QtModalBox*>(&box);
    return modal != nullptr ? modal->Run() : IDCANCEL;
}

QtDialogHost::PageView& QtDialogHost::AddPageView(int id, Control& control) {
    auto* view = new QWebEngineView(control.widget);
    view->hide();
    QWebEnginePage* page = view->page();
    const uintptr_t browser = reinterpret_cast<uintptr_t>(page);
    // The window hears of the page on show only, as it would of its one browser control.
    QObject::connect(page, &QWebEnginePage::urlChanged, [this, id, view, browser](const QUrl& url) {
        Control* shown = Find(id);
        if (shown != nullptr && shown->content == view)
            m_events->OnWebNavigateComplete(id, browser, url.toString().toStdString());
    });
    // Pages of a server whose authority ORL_CA_BUNDLE names are trusted as libcurl trusts them; every
    // other certificate error stays an error.
    QObject::connect(page, &QWebEnginePage::certificateError, [](const QWebEngineCertificateError& error) {
        QWebEngineCertificateError answer = error;
        if (answer.isOverridable() &&
            platform::ChainTrustedByExtraAuthorities(DerChain(answer.certificateChain()),
                                                     answer.url().host().toStdString())) {
            answer.acceptCertificate();
        } else {
            answer.rejectCertificate();
        }
    });
    QObject::connect(page, &QWebEnginePage::loadFinished, [this, id, view, browser, page](bool ok) {
        Control* shown = Find(id);
        if (shown == nullptr) return;
        if (PageView* loaded = PageOf(*shown, view)) loaded->loaded = ok;
        if (ok && shown->content == view)
            m_events->OnWebDocumentComplete(id, browser, page->url().toString().toStdString());
    });
    control.pages.push_back({view});
    return control.pages.back();
}

QtDialogHost::PageView* QtDialogHost::PageOf(Control& control, const QWidget* view) {
    for (PageView& page : control.pages)
        if (page.view == view) return &page;
    return nullptr;
}

void QtDialogHost::ShowPage(int id, Control& control, PageView& page) {
    QWidget* before = control.content;
    control.content = page.view;
    PlaceWidget(control);
    page.view->show();
    PageView* left = PageOf(control, before);
    if (before != page.view && (left == nullptr || !left->kept)) before->hide();
    // The page was there all along: the window hears of it as of a navigation, after this call.
    QPointer<QWebEngineView> shown(page.view);
    QMetaObject::invokeMethod(
        m_context.get(),
        [this, id, shown] {
            Control* now = Find(id);
            if (shown.isNull() || now == nullptr || now->content != shown) return;
            QWebEnginePage* browser = shown->page();
            const std::string url = browser->url().toString().toStdString();
            m_events->OnWebNavigateComplete(id, reinterpret_cast<uintptr_t>(browser), url);
            const PageView* page = PageOf(*now, shown);
            if (page != nullptr && page->loaded)
                m_events->OnWebDocumentComplete(id, reinterpret_cast<uintptr_t>(browser), url);
        },
        Qt::QueuedConnection);
}

void QtDialogHost::Navigate(int id, const std::string& url) {
    Control* control = Find(id);
    if (control == nullptr || control->kind != ControlKind::WebView) return;
    const QString target = FromUtf8(url);
    for (PageView& page : control->pages) {
        if (page.kept && page.url == target) return ShowPage(id, *control, page);
    }
    // A page that is not kept loads in the view on show, or in a view of its own when the one on show
    // is a kept page.
    PageView* into = PageOf(*control, control->content);
    if (into->kept) {
        into = nullptr;
        for (PageView& page : control->pages)
            if (!page.kept) into = &page;
        if (into == nullptr) into = &AddPageView(id, *control);
        ShowPage(id, *control, *into);
    }
    into->url = target;
    into->loaded = false;
    into->view->load(QUrl(target));
}

void QtDialogHost::KeepPagesLoaded(int id, const std::vector<std::string>& urls) {
    Control* control = Find(id);
    if (control == nullptr || control->kind != ControlKind::WebView) return;
    for (PageView& page : control->pages) page.kept = false;
    for (const std::string& url : urls) {
        const QString target = FromUtf8(url);
        PageView* keep = nullptr;
        for (PageView& page : control->pages)
            if (page.url == target) keep = &page;
        if (keep == nullptr) {
            // The view on show takes the first page when it has shown none yet.
            PageView* shown = PageOf(*control, control->content);
            keep = shown->url.isEmpty() && !shown->kept ? shown : &AddPageView(id, *control);
            keep->url = target;
            keep->loaded = false;
            keep->view->load(QUrl(target));
        }
        keep->kept = true;
        keep->view->show();
    }
    // The pages let go of, but for the one on show until another takes its place.
    std::erase_if(control->pages, [control](const PageView& page) {
        if (page.kept || page.view == control->content) return false;
        page.view->deleteLater();
        return true;
    });
    PlaceWidget(*control);
}

bool QtDialogHost::OnWindowKey(unsigned key) { return m_events != nullptr && m_events->OnKeyDown(key); }

int QtDialogHost::TrackPopupMenu(const std::vector<MenuItem>& items, int x, int y) {
    if (!m_window) return 0;
    // The window's skin: its dark plate, its gold edge and the colours of its painted labels.
    QMenu menu(m_window.get());
    menu.setFont(m_window->font());
    menu.setStyleSheet(QStringLiteral(
        "QMenu { background-color: #151219; color: #eaca86; border: 1px solid #e4c078; padding: 2px; }"
        "QMenu::item { padding: 4px 22px 4px 12px; }"
        "QMenu::item:selected { background-color: #684e36; color: #ffeeb2; }"));
    for (const MenuItem& item : items) menu.addAction(FromUtf8(item.text))->setData(item.commandId);
    if (onMenuShown) QTimer::singleShot(0, &menu, [this, &menu] { onMenuShown(menu); });
    QAction* picked = menu.exec(m_window->mapToGlobal(QPoint(x, y)));
    return picked != nullptr ? picked->data().toInt() : 0;
}

bool QtDialogHost::OpenBox(int templateId) {
    const DialogTemplate* dialog = FindDialogTemplate(templateId);
    if (dialog == nullptr || !m_window || m_boxes.count(templateId) != 0) return false;
    // The box belongs to the window: it stays above it and goes with it.
    auto* box = new QWidget(m_window.get(), Qt::Dialog | Qt::FramelessWindowHint);
    box->setWindowTitle(FromUtf8(platform::ApplicationTitle()));
    box->setFont(m_window->font());
    box->setFixedSize(dialog->size.width, dialog->size.height);
    const QRect window = m_window->geometry();
    box->move(window.x() + (window.width() - dialog->size.width) / 2,
              window.y() + (window.height() - dialog->size.height) / 2);
    Box& entry = m_boxes[templateId];
    entry.widget = box;
    AddControls(box, *dialog, &entry.ids);
    box->show();
    box->raise();
    box->activateWindow();
    if (onBoxOpened) QTimer::singleShot(0, box, [this, box] { onBoxOpened(*box); });
    return true;
}

void QtDialogHost::CloseBox(int templateId) {
    auto found = m_boxes.find(templateId);
    if (found == m_boxes.end()) return;
    for (int id : found->second.ids) m_controls.erase(id);
    // The box is usually closed from inside one of its own buttons' handlers: it goes once they return.
    if (found->second.widget) {
        found->second.widget->hide();
        found->second.widget->deleteLater();
    }
    m_boxes.erase(found);
}

bool QtDialogHost::IsBoxOpen(int templateId) { return m_boxes.count(templateId) != 0; }

QWidget* QtDialogHost::BoxWidget(int templateId) const {
    auto found = m_boxes.find(templateId);
    return found != m_boxes.end() ? found->second.widget.data() : nullptr;
}

void QtDialogHost::OpenUrl(const std::string& url) { QDesktopServices::openUrl(QUrl(FromUtf8(url))); }

int QtDialogHost::PaintCount(int id) const {
    const Control* control = Find(id);
    return control != nullptr ? control->paints->count : -1;
}

int QtDialogHost::WindowPaintCount() const { return m_windowPaints != nullptr ? m_windowPaints->count : 0; }

QWidget* QtDialogHost::Window() const { return m_window.get(); }

QWidget* QtDialogHost::ControlWidget(int id) const {
    const Control* control = Find(id);
    if (control == nullptr) return nullptr;
    return control->content != nullptr ? control->content : control->widget;
}
