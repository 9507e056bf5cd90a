.jslghtbx { position: fixed; left: 0; top: 0; width: 100%; height: 100%; z-index: 1000; display: none;
            background: rgba(0, 0, 0, 0.85); text-align: center; }
.jslghtbx.jslghtbx-active { display: block; }
.jslghtbx-contentwrapper { position: absolute; left: 50%; top: 50%; transform: translate(-50%, -50%);
                           max-width: 90%; max-height: 90%; }
.jslghtbx-contentwrapper img { max-width: 90vw; max-height: 80vh; box-shadow: 0 0 20px black; background: white; }
.jslghtbx-caption { color: white; padding: 8px 0; font-size: 1.1em; }
.jslghtbx-caption a { color: #80C0FF; }
.jslghtbx-close, .jslghtbx-prev, .jslghtbx-next { position: absolute; color: white; cursor: pointer;
                                                 font-size: 40px; line-height: 40px; user-select: none; opacity: 0.7; }
.jslghtbx-close:hover, .jslghtbx-prev:hover, .jslghtbx-next:hover { opacity: 1; }
.jslghtbx-close { right: 20px; top: 10px; }
.jslghtbx-prev { left: 20px; top: 50%; }
.jslghtbx-next { right: 20px; top: 50%; }
.jslghtbx-hidden { display: none; }
[data-jslghtbx] { cursor: zoom-in; }
