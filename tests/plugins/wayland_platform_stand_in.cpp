// A Qt platform plugin that names itself "wayland" and makes no platform: found and loaded where Qt's own
// Wayland platform is not installed, it lets a test reach the start's question to the compositor.
#include <QObject>
#include <QtPlugin>

class WaylandPlatformStandIn : public QObject {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID "org.qt-project.Qt.QPA.QPlatformIntegrationFactoryInterface.5.3" FILE
                        "wayland_platform_stand_in.json")
};

#include "wayland_platform_stand_in.moc"
