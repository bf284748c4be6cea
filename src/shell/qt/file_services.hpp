#pragma once
// The window shell's file services for the page: downloads, folder grants, dialog language.
class QCoreApplication;
class QWebEngineProfile;

namespace shell {

// Every download of the profile goes into the user's download folder under a free
// name; a failed one is shown in the page's status line (see downloads.cpp).
void watchDownloads(QWebEngineProfile* profile);

// The toolkit's own translations for the desktop's language, so that its file and
// folder dialogs speak it. Without a translation for that language nothing changes.
void loadToolkitTranslations(QCoreApplication& app);

}  // namespace shell
