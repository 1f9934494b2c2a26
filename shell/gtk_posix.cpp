// The Linux backend of the desktop shell: a GTK 3 window hosting a
// WebKitGTK web view. The page is served from the embedded tree through the
// "lumora" URI scheme; page messages arrive through the script message
// handler "lumora" and replies and events go back through
// window.__lumoraReceive(text). Every GTK call happens on the main thread;
// other threads hand work to it through a FIFO queue.

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/format.h"
#include "base/winpath.h"
#include "platform/env.h"
#include "platform/shell_open.h"
#include "platform/user_folder.h"
#include "shell/bridge.h"
#include "shell/exit.h"
#include "shell/page_server.h"
#include "shell/shell.h"
#include "shell/url_rule.h"

namespace lumora::shell {

namespace {

constexpr const char* kScheme = "lumora";
constexpr const char* kOrigin = "lumora://app";

void Log(const std::string& line) { std::fprintf(stderr, "shell: %s\n", line.c_str()); }

// Work for the main thread, run in the order it was posted.
class MainQueue : public std::enable_shared_from_this<MainQueue> {
public:
    // False, dropping the task, once the queue is closed.
    bool Post(std::function<void()> task) {
        // The flag, the list and the closed state change under one lock, so a task is either
        // queued with a drain on its way or refused.
        std::lock_guard lock(mutex_);
        if (closed_) return false;
        tasks_.push_back(std::move(task));
        // One idle source serves any number of posts: three posts before the main loop wakes add
        // one source, and its Drain runs all three.
        if (!scheduled_) {
            scheduled_ = true;
            // The source owns a shared_ptr of its own, deleted by the destroy callback, so the
            // queue outlives a pending source even when its other holders are gone. The default
            // priority keeps this work from waiting behind ordinary idle work.
            g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::Drain, new std::shared_ptr<MainQueue>(shared_from_this()),
                            [](gpointer p) { delete static_cast<std::shared_ptr<MainQueue>*>(p); });
        }
        return true;
    }

    // Drops what is pending and refuses anything later.
    void Close() {
        // Declared outside the locked block, so the dropped tasks are destroyed after the mutex is
        // released. Their captures can run code of their own then: a dropped picker task may let
        // go of a FolderRequest, whose destructor answers the waiting thread.
        std::deque<std::function<void()>> dropped;
        {
            std::lock_guard lock(mutex_);
            closed_ = true;
            dropped.swap(tasks_);
        }
    }

private:
    // Runs tasks until the list is empty, then removes its source. The lock is released around
    // each task, so a task may call Post itself; since scheduled_ is still true, this same loop
    // picks the new task up.
    static gboolean Drain(gpointer data) {
        MainQueue& q = **static_cast<std::shared_ptr<MainQueue>*>(data);
        for (;;) {
            // Lives for one round only: the task and what it captured are destroyed, outside the
            // lock, before the next one is taken.
            std::function<void()> task;
            {
                std::lock_guard lock(q.mutex_);
                if (q.tasks_.empty()) {
                    // Cleared under the same lock that found the list empty. With a gap between
                    // the two, a Post could see scheduled_ still true, add no source and leave its
                    // task stranded.
                    q.scheduled_ = false;
                    return G_SOURCE_REMOVE;
                }
                task = std::move(q.tasks_.front());
                q.tasks_.pop_front();
            }
            task();
        }
    }

    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    bool scheduled_ = false;
    bool closed_ = false;
};

// One folder-picker request: answered once, by the dialog or, if the dialog
// never answers (the window went away), when the last holder lets go.
struct FolderRequest {
    // The thread in SelectFolder waits on this promise's future.
    std::promise<Result<std::string>> promise;
    bool answered = false;

    void Answer(Result<std::string> result) {
        // A promise takes one value and throws on a second. The flag makes the destructor's answer
        // do nothing after the dialog has given its own.
        if (answered) return;
        answered = true;
        promise.set_value(std::move(result));
    }
    ~FolderRequest() { Answer(Fail("the window is closed")); }
};

// Takes over a reference the caller owns, as the "_new" functions return it, and drops it at the
// end of the scope. It adds none, so a borrowed pointer must not be put in.
template <class T>
struct GObjectPtr {
    T* p = nullptr;
    explicit GObjectPtr(T* object = nullptr) : p(object) {}
    ~GObjectPtr() {
        if (p) g_object_unref(p);
    }
    GObjectPtr(const GObjectPtr&) = delete;
    GObjectPtr& operator=(const GObjectPtr&) = delete;
    T* get() const { return p; }
};

// Frees text that GLib allocated; null is fine for g_free. It must not be copied, as both copies
// would free the same text.
struct GFreeString {
    char* p;
    ~GFreeString() { g_free(p); }
};

// The running program's file name ("lumora-installer").
std::string ExecutableName(const std::string& fallback) {
    std::error_code ec;
    // The error_code form does not throw on a failed read; that case and an empty file name both
    // give the fallback.
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || exe.filename().empty()) return fallback;
    return exe.filename().string();
}

// The web view's profile folder: named after the executable, directly under
// the roaming application-data folder. The user owns that folder and the
// web view writes into the profile by name: it is used only when no link
// leads into it or lies anywhere in it.
Result<std::filesystem::path> ProfileFolder(const std::string& exeName) {
    const std::string appData = platform::GetEnv("APPDATA").value_or("");
    return platform::NativePath(TRY(platform::PrepareUserFolder(appData, exeName)));
}

// A path the folder picker answered, in the engine's form: no trailing
// separator except at a root.
std::string EngineFolder(const char* chosen) {
    std::filesystem::path path(chosen);
    std::string text = path.string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    std::string name = platform::EngineName(std::filesystem::path(text));
    // Strips separators but keeps a drive root: "C:\" has three characters with a colon second and
    // stays, while "C:\Games\" becomes "C:\Games". A lone separator stays as well, because the
    // loop stops at one character.
    while (name.size() > 1 && (name.back() == '\\' || name.back() == '/') && !(name.size() == 3 && name[1] == ':'))
        name.pop_back();
    return name;
}

// Context-menu entries kept over editable fields and selected text.
bool IsEditAction(WebKitContextMenuAction action) {
    switch (action) {
        case WEBKIT_CONTEXT_MENU_ACTION_COPY:
        case WEBKIT_CONTEXT_MENU_ACTION_CUT:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE:
        case WEBKIT_CONTEXT_MENU_ACTION_PASTE_AS_PLAIN_TEXT:
        case WEBKIT_CONTEXT_MENU_ACTION_DELETE:
        case WEBKIT_CONTEXT_MENU_ACTION_SELECT_ALL:
        case WEBKIT_CONTEXT_MENU_ACTION_INPUT_METHODS:
        case WEBKIT_CONTEXT_MENU_ACTION_UNICODE:
        case WEBKIT_CONTEXT_MENU_ACTION_INSERT_EMOJI:
        case WEBKIT_CONTEXT_MENU_ACTION_SPELLING_GUESS:
        case WEBKIT_CONTEXT_MENU_ACTION_NO_GUESSES_FOUND:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_LEARN_SPELLING:
        case WEBKIT_CONTEXT_MENU_ACTION_IGNORE_GRAMMAR:
            return true;
        // Whatever is not listed is taken out of the menu, so an action that a newer WebKit adds
        // stays hidden until it is named here.
        default:
            return false;
    }
}

// The window, its web view and the traffic between page and bridge. GTK and WebKit signals enter
// through the static handlers, which get the shell as their user data where they need it. Other
// threads come in through SelectFolder and SendToPage, which only post to queue_; the window and
// the view are touched by the tasks on the main thread. Run must therefore be called on the main
// thread, and the shell must stay alive while signals or posted tasks can still reach it.
class GtkShell final : public Application {
public:
    explicit GtkShell(const Settings& settings) : settings_(settings), queue_(std::make_shared<MainQueue>()) {}

    Result<std::string> SelectFolder(std::string_view title) override {
        // The dialog is shown and answered by the main loop, so waiting here on that thread would
        // block the very loop that has to deliver the answer.
        if (std::this_thread::get_id() == mainThread_) return Fail("the folder picker cannot wait on the main thread");
        auto request = std::make_shared<FolderRequest>();
        auto answer = request->promise.get_future();
        queue_->Post([this, request, title = std::string(title)]() mutable { ShowFolderPicker(std::move(request), title); });
        // Gives up this thread's share before waiting. If Post refused the task or Close dropped
        // it, the last share is then gone and the destructor answers "the window is closed";
        // keeping it here would make get() wait forever.
        request.reset();
        return answer.get();
    }

    Result<void> Run(Bridge& bridge) override {
        // Recorded before the page can make calls, so SelectFolder compares against it without a
        // lock.
        mainThread_ = std::this_thread::get_id();
        // Must come before GTK starts, which takes the program's name for the window's class from
        // here.
        g_set_prgname(settings_.appName.c_str());
        // Unlike gtk_init, this form returns false without a display instead of ending the
        // program, so the caller gets an error.
        if (!gtk_init_check(nullptr, nullptr)) return Fail("failed to start GTK: cannot open the display");

        TRY(CreateWindow());
        // Set before the page is loaded; until then OnScriptMessage finds null and passes nothing
        // on.
        bridge_.store(&bridge);
        bridge.SetEventSender([this](std::string text) { SendToPage(std::move(text)); });

        const std::string start = std::string(kOrigin) + (settings_.startPath.starts_with('/') ? "" : "/") + settings_.startPath;
        webkit_web_view_load_uri(view_, start.c_str());
        // Blocks until OnDestroy ends the loop, so the lines below run after the window is gone.
        gtk_main();

        // The bridge swaps its sender under the lock it sends events under, so once this returns
        // no event is halfway through SendToPage. Closing the queue afterwards drops posted work
        // that still points at this shell and refuses late replies.
        bridge.SetEventSender(nullptr);
        bridge_.store(nullptr);
        queue_->Close();
        if (failure_) return std::unexpected(*failure_);
        return {};
    }

private:
    // Builds everything hidden: first the profile and the web context, then the message handler,
    // the view and the window around it. The order matters, since a view takes its context and
    // content manager only while being constructed. OnLoadChanged shows the window later.
    Result<void> CreateWindow() {
        const std::string profile = TRY(ProfileFolder(ExecutableName(settings_.appName))).string();
        const std::string cache = (std::filesystem::path(profile) / "cache").string();
        GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new(
            "base-data-directory", profile.c_str(), "base-cache-directory", cache.c_str(), nullptr));
        GObjectPtr<WebKitWebContext> context(webkit_web_context_new_with_website_data_manager(data.get()));
        // Registered before any load, so the first request for the start page already reaches
        // OnSchemeRequest.
        webkit_web_context_register_uri_scheme(context.get(), kScheme, &GtkShell::OnSchemeRequest, this, nullptr);
        WebKitSecurityManager* security = webkit_web_context_get_security_manager(context.get());
        // A secure scheme is not treated as insecure content by WebKit, and a CORS-enabled one may
        // be the target of the page's cross-origin requests.
        webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
        webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

        GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
        // Connected before the handler is registered, so no message can arrive without a listener.
        // The detail after "::" must equal the registered name.
        g_signal_connect(content.get(), "script-message-received::lumora", G_CALLBACK(&GtkShell::OnScriptMessage), this);
        if (!webkit_user_content_manager_register_script_message_handler(content.get(), "lumora"))
            return Fail("failed to create the web view: cannot register the message handler");

        // Created through g_object_new to pass both construct-only properties at once. The view
        // keeps its own references to them, so the local owners may let go at the end of this
        // function. The new widget's reference is floating until the window takes it in
        // gtk_container_add.
        view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context.get(),
                                             "user-content-manager", content.get(), nullptr));
        if (!view_) return Fail("failed to create the web view");

        WebKitSettings* settings = webkit_web_view_get_settings(view_);
        webkit_settings_set_enable_developer_extras(settings, FALSE);
        webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
        webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
        webkit_settings_set_zoom_text_only(settings, FALSE);
        webkit_web_view_set_zoom_level(view_, 1.0);
        // Transparency needs several parts together: a view without a background, a visual with an
        // alpha channel, a window GTK does not paint itself, and OnDrawWindow clearing it.
        const GdkRGBA clear = {0, 0, 0, 0};
        webkit_web_view_set_background_color(view_, &clear);

        window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
        GtkWindow* window = GTK_WINDOW(window_);
        gtk_window_set_title(window, "");
        gtk_window_set_decorated(window, FALSE);
        gtk_window_set_resizable(window, FALSE);
        gtk_window_set_default_size(window, settings_.width, settings_.height);
        gtk_window_set_position(window, GTK_WIN_POS_CENTER);
        // The visual has to be chosen before the window is realised. On a screen that offers none
        // with alpha the default one stays.
        if (GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window_))) gtk_widget_set_visual(window_, rgba);
        gtk_widget_set_app_paintable(window_, TRUE);
        // A window that cannot be resized shrinks to what its content asks for, so this request,
        // rather than the default size, is what holds the width and height.
        gtk_widget_set_size_request(GTK_WIDGET(view_), settings_.width, settings_.height);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
        // Nothing may be dropped onto the window.
        gtk_drag_dest_unset(GTK_WIDGET(view_));

        g_signal_connect(window_, "draw", G_CALLBACK(&GtkShell::OnDrawWindow), nullptr);
        g_signal_connect(window_, "destroy", G_CALLBACK(&GtkShell::OnDestroy), this);
        g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShell::OnDeleteEvent), this);
        g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::OnDecidePolicy), this);
        g_signal_connect(view_, "create", G_CALLBACK(&GtkShell::OnCreate), nullptr);
        g_signal_connect(view_, "permission-request", G_CALLBACK(&GtkShell::OnPermissionRequest), nullptr);
        g_signal_connect(context.get(), "download-started", G_CALLBACK(&GtkShell::OnDownloadStarted), nullptr);
        g_signal_connect(view_, "load-changed", G_CALLBACK(&GtkShell::OnLoadChanged), this);
        g_signal_connect(view_, "web-process-terminated", G_CALLBACK(&GtkShell::OnWebProcessTerminated), this);
        g_signal_connect(view_, "context-menu", G_CALLBACK(&GtkShell::OnContextMenu), nullptr);
        g_signal_connect(view_, "notify::zoom-level", G_CALLBACK(&GtkShell::OnZoomChanged), nullptr);
        g_signal_connect(view_, "scroll-event", G_CALLBACK(&GtkShell::OnScroll), nullptr);
        g_signal_connect(view_, "button-press-event", G_CALLBACK(&GtkShell::OnButtonPress), this);
        gtk_widget_show(GTK_WIDGET(view_));
        return {};
    }

    // ---- page to backend ----

    static void OnScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
        // Tries a message as a shell command first and hands anything else to the bridge.
        // {"shell":"drag"} is carried out here; {"id":1,"method":"x"} goes on. An unknown shell
        // command goes on too, and the bridge drops it when it has no id.
        auto* shell = static_cast<GtkShell*>(self);
        JSCValue* value = webkit_javascript_result_get_js_value(result);
        if (!jsc_value_is_string(value)) return Log("dropped a page message that is not a string");
        GFreeString raw{jsc_value_to_string(value)};
        const std::string text = raw.p ? raw.p : "";

        if (auto command = ParseShellCommand(text)) {
            switch (command->kind) {
                case ShellCommand::Kind::Quit:
                    // Not from inside WebKit's signal: the view is still in use there.
                    shell->queue_->Post([shell] { shell->RequestClose(); });
                    return;
                case ShellCommand::Kind::OpenURL:
                    return shell->OpenURL(command->url);
                case ShellCommand::Kind::Drag:
                    return shell->BeginDrag();
            }
        }
        if (Bridge* bridge = shell->bridge_.load())
            bridge->HandleMessage(text, [shell](std::string reply) { shell->SendToPage(std::move(reply)); });
    }

    // ---- backend to page (any thread) ----

    void SendToPage(std::string text) {
        // The queue keeps the order of the calls, so events and replies reach the page as they
        // were sent. The view is looked at inside the task, on the main thread, because the window
        // may have gone between posting and running.
        queue_->Post([this, text = std::move(text)] {
            // Only to the page itself, never to a document of elsewhere.
            if (!view_ || !IsPageAddress(webkit_web_view_get_uri(view_))) return;
            // Encodes the message a second time, as a string literal: {"id":1} becomes
            // "{\"id\":1}" in the script, so the page receives text and no part of it runs as
            // code. Non-ASCII characters are escaped, and bytes that are not valid UTF-8 are
            // replaced instead of throwing. A page that has not defined the receiver yet loses the
            // message without a script error.
            const std::string script = "window.__lumoraReceive && window.__lumoraReceive(" +
                                       nlohmann::json(text).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace) +
                                       ")";
            webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                                nullptr, nullptr, nullptr, nullptr);
        });
    }

    // ---- the page's files ----

    static void OnSchemeRequest(WebKitURISchemeRequest* request, gpointer) {
        const char* path = webkit_uri_scheme_request_get_path(request);
        const PageResponse page = ServePage(path ? path : "/");
        std::span<const std::byte> body = page.body;
        // Static, because the stream does not copy its data and may be read after this function
        // has returned.
        static constexpr char kNotFound[] = "404 page not found\n";
        // The length leaves out the literal's closing zero byte: 19 bytes are sent.
        if (page.status != 200) body = std::as_bytes(std::span(kNotFound, sizeof kNotFound - 1));
        // The bytes live in the program image: the stream reads them in place.
        GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_data(body.data(), static_cast<gssize>(body.size()), nullptr));
        GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(body.size())));
        webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(page.status),
                                              page.status == 200 ? "OK" : "Not Found");
        const char* type = page.status == 200 ? page.contentType.c_str() : "text/plain; charset=utf-8";
        webkit_uri_scheme_response_set_content_type(response.get(), type);
        // The same as a header, for the page's own requests (fetch) to read.
        SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
        soup_message_headers_replace(headers, "Content-Type", type);
        soup_message_headers_replace(headers, "Cache-Control", "no-store");
        soup_message_headers_replace(headers, "Content-Security-Policy", std::string(kContentSecurityPolicy).c_str());
        webkit_uri_scheme_response_set_http_headers(response.get(), headers);
        webkit_uri_scheme_request_finish_with_response(request, response.get());
    }

    // ---- window life ----

    static void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        // The window appears once the first load has finished, which avoids showing an empty
        // frame. Later loads find shown_ set and neither raise the window nor take the focus
        // again.
        if (event != WEBKIT_LOAD_FINISHED || shell->shown_ || !shell->window_) return;
        shell->shown_ = true;
        gtk_widget_show(shell->window_);
        gtk_window_present(GTK_WINDOW(shell->window_));
    }

    static gboolean OnWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        // Kept for Run, which returns it as its error once the loop has ended. With it set,
        // closing the window counts as a failure and not as a normal end.
        shell->failure_ = Error(reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                    ? "the web view failed: its process exceeded the memory limit"
                                    : "the web view failed: its process ended unexpectedly");
        // WebKit still works with the view when the signal returns: the
        // window goes afterwards.
        shell->queue_->Post([shell] { shell->RequestClose(); });
        return TRUE;
    }

    // Closes the window, or, while work runs that must not end halfway (an
    // install), once that work has ended; the window stays until then.
    void RequestClose() {
        // A close can be queued more than once, for instance by two quit messages; the later one
        // finds the window gone.
        if (!window_) return;
        // The callback runs on the thread that ends the last hold, so it only posts. The posted
        // call asks MayClose again, because a new hold may have begun meanwhile. The callback owns
        // a share of the queue, and a closed queue drops the task without touching the shell.
        if (!MayClose([queue = queue_, this] { queue->Post([this] { RequestClose(); }); })) return;
        // Runs OnDestroy before it returns: window_ and view_ are null from here on.
        gtk_widget_destroy(window_);
    }

    // The system's close command (the window manager's close, Alt+F4).
    static gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
        static_cast<GtkShell*>(self)->RequestClose();
        // Keeps GTK from destroying the window by itself, which would bypass a close that has been
        // put off.
        return TRUE;
    }

    // ---- the fence: the page's origin and nothing else ----

    static bool IsPageAddress(const char* uri) { return uri && PathInOrigin(uri, kOrigin); }

    // Navigations of the window and of frames stay in the page's origin; an
    // address the page may have opened goes to the desktop user's browser
    // instead. New windows are refused; so is any response the view would
    // download rather than show.
    static gboolean OnDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        switch (type) {
            case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
                WebKitNavigationAction* action =
                    webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                if (IsPageAddress(uri)) {
                    // Either decision is final: returning TRUE keeps WebKit's default handling
                    // from deciding again.
                    webkit_policy_decision_use(decision);
                    return TRUE;
                }
                webkit_policy_decision_ignore(decision);
                Log(Sprintf("cancelled a navigation to %s", uri ? uri : ""));
                // Only a click or key press of the user may lead to the browser. A script or
                // redirect that navigates elsewhere is cancelled and goes no further.
                if (uri && webkit_navigation_action_is_user_gesture(action)) shell->OpenURL(uri);
                return TRUE;
            }
            case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
                webkit_policy_decision_ignore(decision);
                Log("refused a new window");
                return TRUE;
            case WEBKIT_POLICY_DECISION_TYPE_RESPONSE:
                // A type the view cannot display would turn into a download, so it is ignored
                // here; OnDownloadStarted cancels downloads that begin in another way.
                if (!webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) {
                    webkit_policy_decision_ignore(decision);
                    return TRUE;
                }
                // Left to WebKit's default, which loads the response.
                return FALSE;
            default:
                // Decision types that are not handled above are refused, so a new kind has to be
                // allowed here on purpose.
                webkit_policy_decision_ignore(decision);
                return TRUE;
        }
    }

    // A window the page asks for: none.
    static GtkWidget* OnCreate(WebKitWebView*, WebKitNavigationAction*, gpointer) {
        Log("refused a new window");
        // Null tells WebKit that no view was made for the request.
        return nullptr;
    }

    static void OnDownloadStarted(WebKitWebContext*, WebKitDownload* download, gpointer) {
        webkit_download_cancel(download);
        Log("cancelled a download");
    }

    // Camera, microphone, location, notifications, ...: denied.
    static gboolean OnPermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
        webkit_permission_request_deny(request);
        Log("denied a permission request");
        return TRUE;
    }

    static void OnDestroy(GtkWidget*, gpointer self) {
        auto* shell = static_cast<GtkShell*>(self);
        // Cleared before the loop ends, since the Drain that led here may still run further tasks;
        // they test these pointers and do nothing.
        shell->window_ = nullptr;
        shell->view_ = nullptr;
        gtk_main_quit();
    }

    // Transparent wherever the page paints nothing.
    static gboolean OnDrawWindow(GtkWidget*, cairo_t* cr, gpointer) {
        cairo_save(cr);
        cairo_set_source_rgba(cr, 0, 0, 0, 0);
        // Replaces the pixels instead of blending. With the default operator, painting a fully
        // transparent colour would change nothing.
        cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
        cairo_paint(cr);
        cairo_restore(cr);
        // Lets GTK go on to draw the web view over the cleared window.
        return FALSE;
    }

    // ---- user interaction rules ----

    // The web view's menu only over editable content and selected text, and
    // then only its editing entries.
    static gboolean OnContextMenu(WebKitWebView*, WebKitContextMenu* menu, GdkEvent*, WebKitHitTestResult* hit, gpointer) {
        // Returning TRUE shows no menu at all.
        if (!webkit_hit_test_result_context_is_editable(hit) && !webkit_hit_test_result_context_is_selection(hit))
            return TRUE;
        // Walks a copy, because removing an entry changes the menu's own list under the loop. Only
        // the list is copied, not its items, so g_list_free is enough.
        GList* items = g_list_copy(webkit_context_menu_get_items(menu));
        for (GList* i = items; i; i = i->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
            if (!webkit_context_menu_item_is_separator(item) && !IsEditAction(webkit_context_menu_item_get_stock_action(item)))
                webkit_context_menu_remove(menu, item);
        }
        g_list_free(items);
        // No separators left at the ends or next to each other.
        bool previousSeparator = true;
        // Copied afresh, as the first copy still lists the entries just removed.
        items = g_list_copy(webkit_context_menu_get_items(menu));
        for (GList* i = items; i; i = i->next) {
            auto* item = WEBKIT_CONTEXT_MENU_ITEM(i->data);
            const bool separator = webkit_context_menu_item_is_separator(item);
            if (separator && (previousSeparator || !i->next)) {
                webkit_context_menu_remove(menu, item);
                continue;
            }
            previousSeparator = separator;
        }
        g_list_free(items);
        // With nothing left, TRUE suppresses the menu instead of opening an empty one.
        return webkit_context_menu_get_n_items(menu) == 0;
    }

    static void OnZoomChanged(WebKitWebView* view, GParamSpec*, gpointer) {
        // Setting the level raises this signal again. The second call finds 1.0 and stops, so the
        // test is what ends the recursion.
        if (webkit_web_view_get_zoom_level(view) != 1.0) webkit_web_view_set_zoom_level(view, 1.0);
    }

    // Control with the wheel would zoom: swallowed.
    static gboolean OnScroll(GtkWidget*, GdkEventScroll* event, gpointer) {
        // TRUE stops the event before the view sees it; scrolling without Control passes through.
        return (event->state & GDK_CONTROL_MASK) ? TRUE : FALSE;
    }

    static gboolean OnButtonPress(GtkWidget*, GdkEventButton* event, gpointer self) {
        // Remembers when the button went down, for BeginDrag. Double clicks come as a different
        // event type and are left out. The event still goes on to the page, which decides whether
        // the press is a drag.
        if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_BUTTON_PRESS)
            static_cast<GtkShell*>(self)->pressTime_ = event->time;
        return FALSE;
    }

    // Moves the window with the pointer while the primary button stays down.
    void BeginDrag() {
        if (!window_) return;
        GdkSeat* seat = gdk_display_get_default_seat(gtk_widget_get_display(window_));
        GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
        GdkWindow* gdkWindow = gtk_widget_get_window(window_);
        if (!pointer || !gdkWindow) return;
        // Asks for the button's state as it is now. The page's drag message arrives some time
        // after the press, and a move begun after the release would leave the window stuck to the
        // pointer.
        GdkModifierType state{};
        gdk_window_get_device_position(gdkWindow, pointer, nullptr, nullptr, &state);
        if (!(state & GDK_BUTTON1_MASK)) return;  // released before the message came
        gint x = 0, y = 0;
        gdk_device_get_position(pointer, nullptr, &x, &y);
        // Takes root coordinates and the time of the original press, with which the window manager
        // matches the move to the user's click.
        gtk_window_begin_move_drag(GTK_WINDOW(window_), GDK_BUTTON_PRIMARY, x, y, pressTime_);
    }

    // By the desktop's user, never with this process's rights.
    void OpenURL(const std::string& url) {
        // The address comes from the page or from a navigation it tried, so the rule is applied
        // here, where both ways meet.
        if (!IsOpenableAddress(url)) return Log(Sprintf("not opening %s", url));
        if (auto opened = platform::OpenUnelevated(url, ""); !opened)
            Log(Sprintf("not opening %s: %v", url, opened.error()));
    }

    // ---- folder picker (main thread) ----

    void ShowFolderPicker(std::shared_ptr<FolderRequest> request, const std::string& title) {
        GtkFileChooserNative* dialog = gtk_file_chooser_native_new(title.c_str(), nullptr, GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER,
                                                                   nullptr, nullptr);
        // The signal's closure owns the request and deletes its share when the handler is removed.
        // If the dialog is destroyed without an answer, the request's destructor answers for it.
        g_signal_connect_data(dialog, "response", G_CALLBACK(&GtkShell::OnFolderResponse),
                              new std::shared_ptr<FolderRequest>(std::move(request)),
                              [](gpointer p, GClosure*) { delete static_cast<std::shared_ptr<FolderRequest>*>(p); },
                              GConnectFlags(0));
        gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
    }

    static void OnFolderResponse(GtkNativeDialog* dialog, gint response, gpointer data) {
        // Borrowed from the signal's closure, which goes with the dialog, so the request must not
        // be used after the dialog is destroyed below.
        auto& request = **static_cast<std::shared_ptr<FolderRequest>*>(data);
        if (response == GTK_RESPONSE_ACCEPT) {
            // Null when the choice has no local path, such as a network location.
            GFreeString chosen{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))};
            if (chosen.p)
                request.Answer(EngineFolder(chosen.p));
            else
                request.Answer(Fail("failed to open the folder picker: the choice is not a local folder"));
        } else {
            // Any other response, closing the dialog included, counts as cancelling.
            request.Answer(Fail("cancelled by user"));
        }
        gtk_native_dialog_destroy(dialog);
        // Releases the reference that gtk_file_chooser_native_new returned to ShowFolderPicker;
        // nothing else in the shell holds the dialog.
        g_object_unref(dialog);
    }

    Settings settings_;
    // Shared with pending idle sources and with a close that was put off, either of which may
    // outlast the shell.
    std::shared_ptr<MainQueue> queue_;
    std::atomic<Bridge*> bridge_{nullptr};
    std::thread::id mainThread_;
    // Borrowed, not owned: GTK keeps the window, and the window keeps the view. Both are used on
    // the main thread only and are null after OnDestroy.
    GtkWidget* window_ = nullptr;
    WebKitWebView* view_ = nullptr;
    bool shown_ = false;
    // Until a press has been seen, this is GTK's value for "no particular time".
    guint32 pressTime_ = GDK_CURRENT_TIME;
    std::optional<Error> failure_;
};

}  // namespace

std::unique_ptr<Application> Application::Create(const Settings& settings) {
    return std::make_unique<GtkShell>(settings);
}

}  // namespace lumora::shell
