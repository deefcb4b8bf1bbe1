// The desktop program: builds the App and runs the message loop until the main window is gone.
#include <QApplication>
#include <QByteArray>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/app.h"
#include "app/program_location.h"
#include "ui/qt/qt_toolkit.h"

#ifndef _WIN32
#include <unistd.h>
#endif

#ifndef PK10_INSTALLED_BINDIR
#define PK10_INSTALLED_BINDIR ""
#endif
#ifndef PK10_PACKAGED_BINDIR
#define PK10_PACKAGED_BINDIR ""
#endif

namespace {

// --version and --help are answered before the window system is touched, so they work
// without a display (and help2man can read them). Nothing else is taken from the command line.
bool answeredCommandLine(int argc, char** argv, int& exitCode) {
    const pk10::ProductSettings product = pk10::productSettings();
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--version") == 0) {
            std::printf("%s %s\n", product.title.c_str(), product.version.c_str());
            exitCode = 0;
            return true;
        }
        if (std::strcmp(argv[i], "--help") == 0) {
            std::printf(
                "Usage: %s [--version] [--help]\n"
                "The desktop program of the %s plan: follows the draws of its draw service and\n"
                "shows the plan with its statistics.\n\n"
                "  --version  print the program's version and exit\n"
                "  --help     print this help and exit\n",
                argv[0], product.planType.c_str());
            exitCode = 0;
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    int answered = 0;
    if (answeredCommandLine(argc, argv, answered)) {
        return answered;
    }
#ifndef _WIN32
    // The web engine refuses to start its sandbox as root.
    if (geteuid() == 0) {
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
    }
#endif
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    QApplication application(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.pk10.PlanTool"));
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/pk10/icon.png")));
    pk10::QtToolkit toolkit;
    pk10::AppOptions options;
    const std::filesystem::path programDirectory =
        QCoreApplication::applicationDirPath().toStdString();
    if (pk10::isInstalledProgram(programDirectory, {PK10_INSTALLED_BINDIR, PK10_PACKAGED_BINDIR})) {
        // The package owns the program's folder: the settings go to the user's configuration
        // folder and the updater is never written there.
        options.installed = true;
        options.workingDirectory = pk10::userConfigDirectory(
            pk10::productSettings().title, std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
    } else {
        options.programDirectory = programDirectory;
    }
    pk10::App app(toolkit, options);
    if (!app.start()) {
        return pk10::App::exitCode();
    }
    QApplication::exec();
    return pk10::App::exitCode();
}
