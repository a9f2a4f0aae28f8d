// How the find box compares text: without case or accents, in the scripts people name music in.

#include "player/web/text_fold.h"

#include <gtest/gtest.h>

namespace {

using pelorine::player::web::fold_for_find;

TEST(text_fold, case_and_accents_fold_and_other_bytes_stay) {
    struct row {
        const char* given;
        const char* folded;
    };
    for (auto r : {
             row{"Harbour LIGHTS", "harbour lights"},
             row{"Éte à Noël", "ete a noel"},
             row{"Straße", "strasse"},
             row{"Ærø Łódź Čeština", "aero lodz cestina"},
             row{"Cafe\xcc\x81", "cafe"},                               // e and a combining acute accent
             row{"ΑΘΗΝΑ", "\xce\xb1\xce\xb8\xce\xb7\xce\xbd\xce\xb1"},  // Greek capitals to small letters
             row{"МОСКВА Ёж", "москва ёж"},
             row{"שירים ישנים", "שירים ישנים"},      // no case: as it is
             row{"bad \xff byte", "bad \xff byte"},  // not UTF-8: kept, so it still matches itself
             row{"", ""},
         }) {
        SCOPED_TRACE(r.given);
        EXPECT_EQ(fold_for_find(r.given), r.folded);
    }
}

}  // namespace
