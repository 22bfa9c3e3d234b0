/*
 * Pins the startup script and the small preparation scripts byte for byte. The startup text is the
 * lazy-load observer, then the start object and the version, then any caller script. The other
 * scripts splice settings text into double-quoted string literals with escaping.
 */
#include <gtest/gtest.h>

#include "common/Version.h"
#include "page_scripts/PageScripts.h"

TEST(StartupScript, ObserverThenStartObjectThenCallerScript) {
    ConversionSettings s;
    std::string base = BuildStartupScript(s);
    const std::string observer = LazyObserverScript();
    // The observer's length is pinned, so any change to its text shows up here.
    EXPECT_EQ(observer.size(), 1083u);
    ASSERT_EQ(base.substr(0, observer.size()), observer);
    EXPECT_EQ(base.substr(observer.size()),
              "window.startConversionWithVellix = false;\nwindow.vellix = {\n    start() {\n"
              "        window.startConversionWithVellix = true;\n    }\n};\n"
              "vellix.version = 'Vellix for .NET v" VELLIX_VERSION "';");
    s.startupScript = "throw new Error('x');";
    // The caller's script goes after a newline as it is, even one that throws.
    EXPECT_EQ(BuildStartupScript(s), base + "\nthrow new Error('x');");
}

TEST(PreparationScripts, SplicedTextsAreEscapedInsideDoubleQuotes) {
    EXPECT_EQ(WindowStatusExpression("say \"ready\"\\\n"), "window.status === \"say \\\"ready\\\"\\\\\\n\"");
    EXPECT_EQ(CustomCssScript("p{content:\"a\"}\n"),
              "(function(){var __s=document.createElement('style');__s.textContent=\"p{content:\\\"a\\\"}\\n\";"
              "document.head.appendChild(__s);})();");
    // Each selector runs inside its own try/catch, so a selector that querySelectorAll rejects
    // skips only itself.
    EXPECT_EQ(ClickElementsScript({"#a", "a[href=\"x\"]"}),
              "(function(){var sels=[\"#a\",\"a[href=\\\"x\\\"]\"];sels.forEach(function(s){try{var "
              "els=document.querySelectorAll(s);for(var i=0;i<els.length;i++)els[i].click();}catch(e){}});})();");
    EXPECT_EQ(HideElementsScript({".ad"}),
              "(function(){var sels=[\".ad\"];sels.forEach(function(s){try{var els=document.querySelectorAll(s);"
              "for(var i=0;i<els.length;i++)els[i].style.display='none';}catch(e){}});})();");
    std::string box = ElementBoxScript("div[data-x=\"1\"]");
    EXPECT_NE(box.find("document.querySelector(\"div[data-x=\\\"1\\\"]\");"), std::string::npos);
}
