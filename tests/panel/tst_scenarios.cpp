// The shared scan-control scenarios (tests/scenarios/) on the Qt window:
// clicks are real mouse events on the buttons, and what the scenarios read
// comes from the widgets themselves.
#include "Scenarios.h"
#include "frmMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QMetaObject>
#include <QTest>
#include <QWindow>

#define DOCTEST_CONFIG_IMPLEMENT
#include <doctest/doctest.h>

namespace korvex::test {

namespace {

// Lets toolkit-neutral scenarios operate a real frmMain through the PanelDriver interface. Actions
// and queries find their widget by object name through get(), so a wrong name fails the test at
// once. Direct clicks run their handlers before returning, while the post functions queue an
// action for the next time the window processes events, which is how a scenario acts during a
// running scan.
class QtPanel final : public PanelDriver
{
public:
    // The window has to be shown before use, because windowHandle() is null until the native
    // window exists.
    explicit QtPanel(FakeDevice &device) : m_window(device)
    {
        m_window.show();
        m_window.activateWindow();
        (void)QTest::qWaitForWindowExposed(&m_window);
    }

    void click(const ControlName &button) override { QTest::mouseClick(get<QAbstractButton>(button), Qt::LeftButton); }
    void postClick(const ControlName &button) override
    {
        // Looked up now and not in the queued action, so an unknown name fails in the calling
        // scenario.
        auto *target = get<QAbstractButton>(button);
        post(target, [target] { QTest::mouseClick(target, Qt::LeftButton); });
    }
    void postClose(CloseBy how) override
    {
        switch (how) {
        case CloseBy::WindowManager:
            // As the title bar's close button or Alt+F4 do: a close request
            // to the platform window.
            post(&m_window, [this] { m_window.windowHandle()->close(); });
            break;
        case CloseBy::ExitButton:
            postClick("btnExit");
            break;
        case CloseBy::AltX:
            // The focus widget is read on delivery, so the key goes to whichever control has the
            // focus by then.
            post(&m_window, [this] { QTest::keyClick(m_window.focusWidget(), Qt::Key_X, Qt::AltModifier); });
            break;
        }
    }

    void setAutoEnd(PanelView::CheckState state) override
    {
        get<QCheckBox>("chkEnableAutoEnd")
            ->setCheckState(state == PanelView::CheckState::Checked ? Qt::Checked
                            : state == PanelView::CheckState::Grey  ? Qt::PartiallyChecked
                                                                    : Qt::Unchecked);
    }
    void setMaxSizeText(const std::string &text) override
    {
        get<QLineEdit>("txtLogMaxSize")->setText(QString::fromStdString(text));
    }
    void setFocus(const ControlName &control) override { get<QWidget>(control)->setFocus(Qt::OtherFocusReason); }

    [[nodiscard]] std::string log() const override { return m_window.logText(); }
    [[nodiscard]] std::string deviceIdText() const override
    {
        return get<QLineEdit>("EditDevID")->text().toStdString();
    }
    [[nodiscard]] bool enabled(const ControlName &control) const override { return get<QWidget>(control)->isEnabled(); }
    [[nodiscard]] ControlName focused() const override
    {
        // This is the window's own focus child, which is known even when the window is not active.
        const QWidget *focus = m_window.focusWidget();
        return focus != nullptr ? focus->objectName().toStdString() : "(none)";
    }
    // isVisible() is also false when a parent is hidden, so a closed window shows no notice.
    [[nodiscard]] bool noticeVisible() const override { return get<QWidget>("Frame1")->isVisible(); }
    [[nodiscard]] bool windowShown() const override { return m_window.isVisible(); }

private:
    // FAIL throws, so callers never get a null pointer. A control of another type than W counts as
    // not found.
    template <class W>
    W *get(const ControlName &name) const
    {
        auto *widget = m_window.findChild<W *>(QString::fromStdString(name));
        if (widget == nullptr)
            FAIL("no control named " << name);
        return widget;
    }
    // The queued connection is essential: the default would call the action at once in the same
    // thread. Qt drops the action if the context object is destroyed first.
    template <class F>
    static void post(QObject *context, F action)
    {
        QMetaObject::invokeMethod(context, std::move(action), Qt::QueuedConnection);
    }

    frmMain m_window;
};

} // namespace

std::unique_ptr<PanelDriver> makePanel(FakeDevice &device) { return std::make_unique<QtPanel>(device); }

} // namespace korvex::test

// The application object must exist before any widget, hence a main of its own. It comes before
// the doctest context so that Qt can take its own options out of argv first.
int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    doctest::Context context(argc, argv);
    return context.run();
}
