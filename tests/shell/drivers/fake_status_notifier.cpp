// A small status-notifier watcher and host on the session bus, as a desktop
// with a tray has one, for the tray's desktop test.
//   fake_status_notifier serve <file>     owns the watcher's name, says a host is registered and
//                                         writes "item <bus name> <path>" for each registered item
//   fake_status_notifier click <bus name> <path> <label>
//                                         activates the item's menu entry with that label, as a
//                                         click in the tray's menu does
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>

#include <gio/gio.h>

namespace {

// GDBus checks incoming calls against this description before the callbacks run: an undeclared
// method or a wrong argument type is refused by the library, so on_method can unpack its
// parameters without testing them.
constexpr char kWatcherXml[] = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Lives on serve's stack and reaches both callbacks as their user data, so it must outlast the
// main loop. The array owns its strings and frees them with g_free.
struct Watcher {
    std::string file;
    GPtrArray* items = g_ptr_array_new_with_free_func(g_free);
};

// Handles both declared methods. A host's registration falls through to the empty reply, since
// on_property reports a host in any case. An item that registers twice is listed and written
// twice.
void on_method(GDBusConnection* bus, gchar const* sender, gchar const* path, gchar const* interface, gchar const* method,
    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data)
{
    auto& watcher = *static_cast<Watcher*>(data);
    if (std::string_view(method) == "RegisterStatusNotifierItem") {
        gchar const* argument = nullptr;
        // The & borrows the text from `parameters`, so it is not freed here and is copied into
        // strings below.
        g_variant_get(parameters, "(&s)", &argument);
        // An item names its object path (on the caller's bus name) or a bus name (with the usual path).
        std::string service = argument[0] == '/' ? sender : argument;
        // From sender ":1.42", the argument "/org/demo/Item" gives ":1.42" and "/org/demo/Item";
        // the argument "org.demo.Item" gives "org.demo.Item" and "/StatusNotifierItem".
        std::string item_path = argument[0] == '/' ? argument : "/StatusNotifierItem";
        g_ptr_array_add(watcher.items, g_strdup((service + item_path).c_str()));
        // The temporary stream closes at the end of this statement, so the line is in the file
        // before the signal and the reply go out. Its two fields are what the click mode takes as
        // bus name and path.
        std::ofstream(watcher.file, std::ios::app) << "item " << service << ' ' << item_path << '\n';
        g_dbus_connection_emit_signal(bus, nullptr, path, interface, "StatusNotifierItemRegistered",
            g_variant_new("(s)", (service + item_path).c_str()), nullptr);
    }
    // A null value is the empty reply that methods without out arguments need. The call also gives
    // up the invocation, which must be answered exactly once.
    g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_property(GDBusConnection*, gchar const*, gchar const*, gchar const*, gchar const* property, GError**, gpointer data)
{
    auto& watcher = *static_cast<Watcher*>(data);
    std::string_view name(property);
    if (name == "IsStatusNotifierHostRegistered")
        return g_variant_new_boolean(TRUE);
    if (name == "ProtocolVersion")
        return g_variant_new_int32(0);
    // What is left is the item list, the third and last property of the description. The builder
    // gets its type up front, so that an empty list still ends as a valid "as".
    GVariantBuilder items;
    g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
    for (guint i = 0; i < watcher.items->len; ++i)
        g_variant_builder_add(&items, "s", static_cast<char const*>(g_ptr_array_index(watcher.items, i)));
    return g_variant_builder_end(&items);
}

// Registers the object before asking for the name, so that whoever sees the name appear finds the
// object already there.
int serve(char const* file)
{
    Watcher watcher {file};
    GError* error = nullptr;
    auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    auto* info = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
    // The setter stays null because the properties are all read-only.
    static GDBusInterfaceVTable const vtable {on_method, on_property, nullptr, {}};
    g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", info->interfaces[0], &vtable, &watcher, nullptr, nullptr);
    auto* answer = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "RequestName", g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
    if (!answer) {
        std::fprintf(stderr, "cannot own the watcher's name: %s\n", error->message);
        return 1;
    }
    g_variant_unref(answer);
    // Incoming calls are dispatched by the main loop, which starts below, so this line stands
    // before any item line of the same run.
    std::ofstream(watcher.file, std::ios::app) << "watcher ready\n";
    g_main_loop_run(g_main_loop_new(nullptr, FALSE));
    return 0;
}

// The id of the menu entry labelled `label` in a dbusmenu layout ("(ia{sv}av)"), or -1.
int find_entry(GVariant* layout, std::string_view label)
{
    gint32 id = 0;
    GVariant* properties = nullptr;
    GVariant* children = nullptr;
    // The @ formats hand out new references, released at the end; the label text below is borrowed
    // from `properties` and must be compared before that.
    g_variant_get(layout, "(i@a{sv}@av)", &id, &properties, &children);
    int found = -1;
    gchar const* text = nullptr;
    // Entries without a text label, such as separators, fail the lookup and are passed over. The
    // comparison is exact, so the label must be spelled as the menu publishes it.
    if (g_variant_lookup(properties, "label", "&s", &text) && label == text)
        found = id;
    // Searches depth first and stops at the first match. Each child of the "av" is a boxed
    // variant, which must be opened before it has the layout's own type.
    for (gsize i = 0; found < 0 && i < g_variant_n_children(children); ++i) {
        auto* boxed = g_variant_get_child_value(children, i);
        auto* child = g_variant_get_variant(boxed);
        found = find_entry(child, label);
        g_variant_unref(child);
        g_variant_unref(boxed);
    }
    g_variant_unref(properties);
    g_variant_unref(children);
    return found;
}

// Takes three blocking calls, each limited to 5 seconds: the item's Menu property gives the menu's
// object path, GetLayout gives the tree, and Event clicks the entry found in it. The first failure
// ends it with a reason on stderr.
int click(char const* service, char const* path, char const* label)
{
    GError* error = nullptr;
    auto* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        std::fprintf(stderr, "no session bus: %s\n", error->message);
        return 1;
    }
    auto* menu_answer = g_dbus_connection_call_sync(bus, service, path, "org.freedesktop.DBus.Properties", "Get",
        g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Menu"), G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!menu_answer) {
        std::fprintf(stderr, "the item has no menu: %s\n", error->message);
        return 1;
    }
    GVariant* menu_value = nullptr;
    g_variant_get(menu_answer, "(v)", &menu_value);
    std::string menu = g_variant_get_string(menu_value, nullptr);
    // Parent 0 is the menu's root, depth -1 asks for all levels and the empty name list for all
    // properties, so find_entry sees nested entries with their labels.
    auto* layout_answer = g_dbus_connection_call_sync(bus, service, menu.c_str(), "com.canonical.dbusmenu", "GetLayout",
        g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)), G_VARIANT_TYPE("(u(ia{sv}av))"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!layout_answer) {
        std::fprintf(stderr, "cannot read the menu: %s\n", error->message);
        return 1;
    }
    guint32 revision = 0;
    GVariant* layout = nullptr;
    g_variant_get(layout_answer, "(u@(ia{sv}av))", &revision, &layout);
    int id = find_entry(layout, label);
    if (id < 0) {
        std::fprintf(stderr, "the menu has no entry \"%s\"\n", label);
        return 1;
    }
    // Waits for the reply, so a result of 0 means that the item's program has answered the event.
    auto* done = g_dbus_connection_call_sync(bus, service, menu.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", id, "clicked", g_variant_new_int32(0), 0u), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (!done) {
        std::fprintf(stderr, "the click was refused: %s\n", error->message);
        return 1;
    }
    g_variant_unref(done);
    return 0;
}

}

// Exits with 0 when done, 1 when a step on the bus failed and 2 for wrong arguments.
int main(int argc, char** argv)
{
    if (argc == 3 && std::string_view(argv[1]) == "serve")
        return serve(argv[2]);
    if (argc == 5 && std::string_view(argv[1]) == "click")
        return click(argv[2], argv[3], argv[4]);
    std::fprintf(stderr, "usage: fake_status_notifier serve <file> | click <bus name> <path> <label>\n");
    return 2;
}
