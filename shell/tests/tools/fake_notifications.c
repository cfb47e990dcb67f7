/* corvina-fake-notifications: a desktop notification server for tests. It owns
 * org.freedesktop.Notifications on the session bus, writes one JSON line per notification it
 * is asked to show to standard output ({"id":N,"app":..,"summary":..,"body":..,
 * "actions":[..],"desktopEntry":..}), and on a line "click ID ACTION" read from standard input
 * does what a user's click does: ActionInvoked(ID, ACTION), then NotificationClosed(ID, 2).
 * Writes "ready" once the name is owned. */
#include <gio/gio.h>
#include <stdio.h>
#include <string.h>

static const char kIntrospection[] =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/><arg type='i' direction='in'/>"
    "<arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

static GDBusConnection* bus;
static guint32 last_id;

/* A JSON string: quotes, backslashes and control characters escaped, UTF-8 kept. */
static void print_json_string(GString* out, const char* text) {
  g_string_append_c(out, '"');
  for (const unsigned char* c = (const unsigned char*)text; *c; ++c) {
    if (*c == '"' || *c == '\\')
      g_string_append_printf(out, "\\%c", *c);
    else if (*c < 0x20)
      g_string_append_printf(out, "\\u%04x", *c);
    else
      g_string_append_c(out, (char)*c);
  }
  g_string_append_c(out, '"');
}

static void on_method(GDBusConnection* connection, const char* sender, const char* path, const char* interface,
                      const char* method, GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  (void)connection, (void)sender, (void)path, (void)interface, (void)data;
  if (strcmp(method, "Notify") == 0) {
    const char *app, *icon, *summary, *body;
    guint32 replaces;
    gint32 timeout;
    g_autoptr(GVariantIter) actions = NULL;
    g_autoptr(GVariant) hints = NULL;
    g_variant_get(parameters, "(&su&s&s&sas@a{sv}i)", &app, &replaces, &icon, &summary, &body, &actions, &hints,
                  &timeout);
    const guint32 id = replaces != 0 ? replaces : ++last_id;
    g_autoptr(GString) line = g_string_new(NULL);
    g_string_append_printf(line, "{\"id\":%u,\"app\":", id);
    print_json_string(line, app);
    g_string_append(line, ",\"summary\":");
    print_json_string(line, summary);
    g_string_append(line, ",\"body\":");
    print_json_string(line, body);
    g_string_append(line, ",\"actions\":[");
    const char* action;
    gboolean first = TRUE;
    while (g_variant_iter_next(actions, "&s", &action)) {
      if (!first) g_string_append(line, ",");
      print_json_string(line, action);
      first = FALSE;
    }
    g_string_append(line, "],\"desktopEntry\":");
    const char* entry = NULL;
    if (g_variant_lookup(hints, "desktop-entry", "&s", &entry))
      print_json_string(line, entry);
    else
      g_string_append(line, "null");
    g_string_append(line, "}\n");
    fputs(line->str, stdout);
    fflush(stdout);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", id));
  } else if (strcmp(method, "CloseNotification") == 0) {
    g_dbus_method_invocation_return_value(invocation, NULL);
  } else if (strcmp(method, "GetCapabilities") == 0) {
    const char* caps[] = {"actions", "body", NULL};
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
  } else {
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(ssss)", "fake", "corvina", "1", "1.2"));
  }
}

static gboolean on_input(GIOChannel* channel, GIOCondition condition, gpointer data) {
  (void)condition, (void)data;
  g_autofree char* text = NULL;
  if (g_io_channel_read_line(channel, &text, NULL, NULL, NULL) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit((GMainLoop*)data);
    return G_SOURCE_REMOVE;
  }
  guint32 id = 0;
  char action[256] = "";
  if (sscanf(text, "click %u %255s", &id, action) == 2) {
    g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "ActionInvoked", g_variant_new("(us)", id, action), NULL);
    g_dbus_connection_emit_signal(bus, NULL, "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
                                  "NotificationClosed", g_variant_new("(uu)", id, 2), NULL);
    g_dbus_connection_flush_sync(bus, NULL, NULL);
    puts("clicked");
    fflush(stdout);
  }
  return G_SOURCE_CONTINUE;
}

static void on_name(GDBusConnection* connection, const char* name, gpointer data) {
  (void)connection, (void)name, (void)data;
  puts("ready");
  fflush(stdout);
}

static void on_name_lost(GDBusConnection* connection, const char* name, gpointer loop) {
  (void)connection;
  fprintf(stderr, "corvina-fake-notifications: could not own %s\n", name);
  g_main_loop_quit(loop);
}

int main(void) {
  g_autoptr(GError) error = NULL;
  bus = g_bus_get_sync(G_BUS_TYPE_SESSION, NULL, &error);
  if (!bus) {
    fprintf(stderr, "corvina-fake-notifications: %s\n", error->message);
    return 1;
  }
  g_autoptr(GDBusNodeInfo) info = g_dbus_node_info_new_for_xml(kIntrospection, NULL);
  static const GDBusInterfaceVTable vtable = {on_method, NULL, NULL, {0}};
  g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", info->interfaces[0], &vtable, NULL, NULL,
                                    NULL);
  GMainLoop* loop = g_main_loop_new(NULL, FALSE);
  g_bus_own_name_on_connection(bus, "org.freedesktop.Notifications", G_BUS_NAME_OWNER_FLAGS_NONE, on_name, on_name_lost,
                               loop, NULL);
  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, G_IO_IN | G_IO_HUP, on_input, loop);
  g_main_loop_run(loop);
  return 0;
}
