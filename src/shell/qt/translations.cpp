#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "file_services.hpp"

namespace shell {

void loadToolkitTranslations(QCoreApplication& app) {
    const QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C || locale.language() == QLocale::English) return;
    // Tries qtbase_de_DE.qm, then qtbase_de.qm, for each of the desktop's languages;
    // the engine's own texts (the question before leaving a page) likewise.
    for (const auto* name : {"qtbase", "qtwebengine"}) {
        auto* translator = new QTranslator(&app);
        if (translator->load(locale, QString::fromLatin1(name), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QCoreApplication::installTranslator(translator);
        } else {
            delete translator;
        }
    }
}

}  // namespace shell
