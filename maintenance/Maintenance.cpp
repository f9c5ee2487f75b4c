#include "maintenance/Maintenance.h"

namespace dbtool::maintenance {

struct Maintenance::Impl {
    Host host;
};

Maintenance::Maintenance(Host host) : impl_(std::make_unique<Impl>(Impl{std::move(host)})) {}
Maintenance::~Maintenance() = default;

void Maintenance::BackupBTNClick() {}
void Maintenance::restoreBTNClick() {}
void Maintenance::InfoBTNClick() {}
void Maintenance::Button1Click() {}

}  // namespace dbtool::maintenance
