#pragma once
// Tips for a report list: a cell whose text the column cuts off shows it whole as a tip while the
// pointer rests on it.
class CXListCtrl;

namespace vantrel {

void EnableListInfoTips(CXListCtrl* list);

}  // namespace vantrel
