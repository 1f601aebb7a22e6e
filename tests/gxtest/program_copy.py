"""A private copy of a program with a "Plugins" folder beside it: the program finds the
plugins of the folder it runs from, so each test case gets one of its own.

The folders are 0755 and the plugin files 0644, as the program wants them (it skips a
folder or file that others may write)."""
import os
import shutil


def program_with_plugins(folder, program, plugins):
    """program linked (copied where a link cannot be made) to folder/bin, each plugin file
    of plugins copied to folder/bin/Plugins: (the program's copy, the plugin folder)."""
    bin_dir = os.path.join(folder, "bin")
    plugin_dir = os.path.join(bin_dir, "Plugins")
    os.makedirs(plugin_dir)
    os.chmod(bin_dir, 0o755)
    os.chmod(plugin_dir, 0o755)
    target = os.path.join(bin_dir, os.path.basename(program))
    try:
        os.link(program, target)
    except OSError:
        shutil.copy2(program, target)
    for source in plugins:
        path = os.path.join(plugin_dir, os.path.basename(source))
        shutil.copyfile(source, path)
        os.chmod(path, 0o644)
    return target, plugin_dir
