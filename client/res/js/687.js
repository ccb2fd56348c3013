// Voice-message panels: a click plays a panel's voice through the host, a second click stops it.
// Pages of the OA server check the client's version first; older clients cannot play.
(function () {
    "use strict";
    var MIN_VERSION = "20121210";
    var playing = null;

    function host() {
        return window.external || null;
    }
    function offers(name) {
        var h = host();
        try {
            return !!h && (name in h) && typeof h[name] === "function";
        } catch (e) {
            return false;
        }
    }
    function panels() {
        return document.querySelectorAll(".vmPanel");
    }
    function resetStatus() {
        var marks = document.querySelectorAll("[un='voiceStatus']");
        for (var i = 0; i < marks.length; i++)
            marks[i].className = "icoVoice";
        playing = null;
    }
    function stop() {
        if (offers("PlayVoiceMsg") && offers("StopVoiceMsg"))
            host().StopVoiceMsg("");
        resetStatus();
    }
    function play(panel) {
        stop();
        var mark = panel.querySelector("[un='voiceStatus']");
        if (mark)
            mark.className = "icoVoicePlaying";
        playing = panel;
        if (offers("PlayVoiceMsg"))
            host().PlayVoiceMsg(panel.getAttribute("action-data") || "");
    }
    function gate() {
        if (!offers("OA_SMS"))
            return;
        var version = "";
        try {
            version = String(host().OA_SMS("GET_VERSION") || "");
        } catch (e) {
            version = "";
        }
        var all = panels();
        var i;
        if (version === "" || version < MIN_VERSION) {
            for (i = 0; i < all.length; i++) {
                var warning = document.createElement("span");
                warning.style.color = "red";
                warning.textContent = "客户端版本过低，无法播放语音消息，请升级客户端。";
                all[i].parentNode.replaceChild(warning, all[i]);
            }
            return;
        }
        if (all.length && all[0].getAttribute("action-type") === "play" && offers("PlayVoiceMsg"))
            return;
        for (i = 0; i < all.length; i++) {
            all[i].setAttribute("action-type", "play");
            all[i].setAttribute("title", "点击播放");
            var status = all[i].querySelector("[un='voiceStatus']");
            if (status)
                status.className = "icoVoice";
        }
    }

    document.addEventListener("click", function (event) {
        var node = event.target;
        while (node && node !== document && !(node.classList && node.classList.contains("vmPanel")))
            node = node.parentNode;
        if (!node || node === document)
            return;
        var type = node.getAttribute("action-type");
        if (type === "play") {
            if (playing === node)
                stop();
            else
                play(node);
        } else if (type === "download") {
            var url = node.getAttribute("action-data-url");
            if (url)
                window.open(url);
        }
    });

    // The client resets the panels through this when a playback ends.
    try {
        window.top.StopVoiceMsg = resetStatus;
    } catch (e) {
        window.StopVoiceMsg = resetStatus;
    }

    if (document.readyState === "loading")
        document.addEventListener("DOMContentLoaded", gate);
    else
        gate();
})();
