#include <QCoreApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include "file_services.hpp"

namespace shell {

void loadToolkitTranslations(QCoreApplication& app) {
    const QLocale locale = QLocale::system();
    if (locale.language() == QLocale::C || locale.language() == QLocale::English) return;
    auto* translator = new QTranslator(&app);
    // Tries qtbase_de_DE.qm, then qtbase_de.qm, for each of the desktop's languages.
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator);
    } else {
        delete translator;
    }
}

}  // namespace shell
