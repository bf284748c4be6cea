#pragma once
// Qt WebEngine side of the window shell: what the handles of app.hpp point to.
#include <QApplication>
#include <QMainWindow>
#include <QPointer>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineUrlSchemeHandler>
#include <QWebEngineView>
#include <memory>
#include <vector>

#include "shell/app.hpp"

namespace shell {

// Answers every request of the own origin from the embedded asset set.
class AssetSchemeHandler : public QWebEngineUrlSchemeHandler {
public:
    AssetSchemeHandler(const AssetSet& assets, std::string host)
        : assets_(assets), host_(std::move(host)), origin_(ownOrigin(host_)) {}
    void requestStarted(QWebEngineUrlRequestJob* job) override;

private:
    AssetSet assets_;
    std::string host_;
    std::string origin_;
};

class CommandBridge;

class ShellPage : public QWebEnginePage {
public:
    // New-window requests go through the navigation handler too; no second window opens.
    ShellPage(QWebEngineProfile* profile, NavigationHandler navigation, std::string ownHost);

    // The page's commands about its picked folders (folders.cpp); true when it took the call.
    bool folderCommand(CommandCall& call);

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    // Folder mode opens the desktop's folder dialog and remembers the pick (folders.cpp).
    QStringList chooseFiles(FileSelectionMode mode, const QStringList& oldFiles,
                            const QStringList& acceptedMimeTypes) override;

private:
    // Grants the page access to picked folders only.
    void setUpFileAccess();

    NavigationHandler navigation_;
    std::string ownHost_;        // host of the own origin, the only one granted folders
    QStringList pickedFolders_;  // canonical paths the user chose in a folder dialog
    qsizetype lastPick_ = -1;     // index of the folder chosen last
};

struct WindowImpl {
    std::string label;
    std::unique_ptr<QMainWindow> window;
    QWebEngineView* view = nullptr;  // child of window
    ShellPage* page = nullptr;       // deleted before the window, and both before the profile
    CommandBridge* bridge = nullptr;  // child of page
};

struct AppImpl {
    Context context;
    std::vector<std::unique_ptr<Plugin>> plugins;
    CommandHandler handler;
    SetupFn setupFn;

    std::unique_ptr<QApplication> qapp;
    std::unique_ptr<AssetSchemeHandler> scheme;
    QWebEngineProfile* profile = nullptr;
    std::vector<std::shared_ptr<WindowImpl>> windows;

    // The one profile of all windows, made on first use: its data folder is the
    // user's local data folder joined with the application identifier.
    QWebEngineProfile* ensureProfile();
    // That folder; empty when the user has no local data folder.
    QString profileFolder() const;
    // Brings the windows to the front, restored when minimized (a second start asks).
    void raiseWindows();
    // Pages before windows before the profile, or the engine complains at exit.
    void shutdown();
};

// Registers the own scheme with the engine; must run before the QApplication exists.
void registerOwnScheme();

// Makes this process the one program on its profile (instance.cpp): true when it
// is; false when another program runs on the profile and has raised its window at
// this one's request; an error when neither can be had.
Result<bool> claimProfile(AppImpl& a);

}  // namespace shell
