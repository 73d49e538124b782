// The benchmark's floor: a bare GTK window whose WebKitGTK view shows a
// static page from disk and answers messages through a script message
// handler with reply, with nothing of the launcher around it.
//
//     bench-launcher-floor <file URI of the page> <script to add at document end>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    gtk_init(nullptr, nullptr);
    std::ifstream in{argv[2]};
    std::stringstream script;
    script << in.rdbuf();

    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    WebKitUserScript* s = webkit_user_script_new(script.str().c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                 WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
    webkit_user_content_manager_add_script(ucm, s);
    webkit_user_script_unref(s);
    webkit_user_content_manager_register_script_message_handler_with_reply(ucm, "vorn", nullptr);
    g_signal_connect(ucm, "script-message-with-reply-received::vorn",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer) -> gboolean {
                         JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), "null");
                         webkit_script_message_reply_return_value(reply, answer);
                         g_object_unref(answer);
                         return TRUE;
                     }),
                     nullptr);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(window), 500, 580);
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", ucm, nullptr));
    webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
    g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
    webkit_web_view_load_uri(view, argv[1]);
    gtk_widget_show_all(window);
    gtk_main();
    return 0;
}
