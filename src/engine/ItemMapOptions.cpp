/*
 * Selects one source file of an N-to-1 run and marks the shared destination with that file's place
 * in the run.
 */
#include "engine/ItemMapOptions.h"

#include "engine/DestOptions.h"

namespace quarvel {

void TNTo1ItemMapOptions::SelectItem(int index) {
    SourceSet()->SelectItem(index);
    auto* dest = dynamic_cast<TDestOptions*>(DestSet()->CurrentDestOptions());
    if (dest == nullptr)
        return;
    dest->IsNTo1Item = true;
    dest->IsFirstItem = index == 0;
    // A run of one item is first and last at once.
    dest->IsLastItem = index == GetItemCount() - 1;
}

} // namespace quarvel
