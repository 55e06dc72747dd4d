// The limit: a window of the panel's size with the same number and kinds
// of controls, and the bare form of the panel's scan: the status call
// through a plain function pointer and one processEvents() a pass, the
// same focus move and the same two yields at the end. No log, no result
// checks, no binding.
//
// Controls, as in the panel: 5 push buttons, 6 line edits, 6 labels (2 of
// them in a hidden frame), 2 frames, 2 plain text edits, 1 check box.
#include "Harness.h"

#include "qz_usb2k_abi.h"

#include <QCheckBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QWidget>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

namespace {

class LimitWindow final : public QWidget
{
public:
    LimitWindow()
    {
        setFixedSize(319, 250);
        auto *notice = new QFrame(this);
        notice->setGeometry(6, 2, 307, 199);
        notice->hide();
        for (int i = 0; i < 2; ++i)
            (new QLabel(QStringLiteral("Notice %1").arg(i), notice))->setGeometry(40, 40 + 40 * i, 200, 16);

        m_connect = button(QStringLiteral("Connect"), 10, 92, 165, 27);
        m_start = button(QStringLiteral("Start"), 10, 134, 89, 31);
        m_end = button(QStringLiteral("End"), 112, 134, 83, 31);
        button(QStringLiteral("Clear"), 248, 202, 65, 17);
        button(QStringLiteral("Exit"), 250, 222, 61, 21);
        for (int i = 0; i < 6; ++i)
            (new QLineEdit(this))->setGeometry(10 + 50 * i, 176, 45, 19);
        for (int i = 0; i < 4; ++i)
            (new QLabel(QStringLiteral("Label %1").arg(i), this))->setGeometry(6 + 60 * i, 230, 58, 15);
        (new QFrame(this))->setGeometry(248, 220, 65, 25);
        auto *log = new QPlainTextEdit(this);
        log->setGeometry(10, 8, 297, 71);
        log->setReadOnly(true);
        log->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        auto *other = new QPlainTextEdit(this);
        other->setGeometry(202, 134, 107, 32);
        other->setReadOnly(true);
        (new QCheckBox(QStringLiteral("Check"), this))->setGeometry(6, 202, 101, 17);

        m_start->setEnabled(false);
        m_end->setEnabled(false);
        connect(m_connect, &QPushButton::clicked, this, [this] { connectClick(); });
        connect(m_start, &QPushButton::clicked, this, [this] { startClick(); });
        connect(m_end, &QPushButton::clicked, this, [this] { endClick(); });
    }

    [[nodiscard]] korvex::bench::ScanControls controls() const { return {m_connect, m_start, m_end}; }

private:
    QPushButton *button(const QString &text, int x, int y, int w, int h)
    {
        auto *made = new QPushButton(text, this);
        made->setGeometry(x, y, w, h);
        return made;
    }

    void connectClick()
    {
        const QByteArray path =
            (QCoreApplication::applicationDirPath() + QStringLiteral("/" QZ_USB2K_FILE_NAME)).toLocal8Bit();
        void *library = dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr) {
            std::fprintf(stderr, "bench-limit: %s\n", dlerror());
            std::_Exit(2);
        }
        m_run = reinterpret_cast<EX_Run_fn>(dlsym(library, "EX_Run"));
        m_status = reinterpret_cast<EX_CheckScanStatus_fn>(dlsym(library, "EX_CheckScanStatus"));
        m_stop = reinterpret_cast<EX_Stop_fn>(dlsym(library, "EX_Stop"));
        m_stopComplete = reinterpret_cast<EX_StopComplete_fn>(dlsym(library, "EX_StopComplete"));
        auto connectFn = reinterpret_cast<EX_Connect_fn>(dlsym(library, "EX_Connect"));
        connectFn(&m_devId);
        m_start->setEnabled(true);
    }

    void startClick()
    {
        m_run(m_devId);
        m_end->setEnabled(true);
        m_start->setEnabled(false);
        m_connect->setEnabled(false);
        m_running = true;

        std::int32_t a = 0;
        std::uint8_t b = 0;
        std::int32_t flags = 0;
        for (;;) {
            m_status(m_devId, &a, &b, &flags);
            if ((flags & QZ_STATUS_AUTO_END) != 0) {
                m_end->setFocus(Qt::OtherFocusReason);
                QCoreApplication::processEvents();
                endClick();
                return;
            }
            if (!m_running)
                return;
            QCoreApplication::processEvents();
        }
    }

    void endClick()
    {
        if (!m_running)
            return;
        m_running = false;
        QCoreApplication::processEvents();
        m_stop(m_devId);
        m_stopComplete(m_devId);
        m_end->setEnabled(false);
        m_start->setEnabled(true);
        m_connect->setEnabled(true);
    }

    QPushButton *m_connect;
    QPushButton *m_start;
    QPushButton *m_end;
    std::int16_t m_devId = 0;
    bool m_running = false;
    EX_Run_fn m_run = nullptr;
    EX_CheckScanStatus_fn m_status = nullptr;
    EX_Stop_fn m_stop = nullptr;
    EX_StopComplete_fn m_stopComplete = nullptr;
};

} // namespace

int main(int argc, char *argv[])
{
    korvex::bench::BenchApplication app(argc, argv);
    LimitWindow window;
    app.watch(&window, [&window] { return window.controls(); });
    window.show();
    return QApplication::exec();
}
