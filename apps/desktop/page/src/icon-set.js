// The drawings of the icon package, as element descriptions ([tag, attributes]
// pairs). The build replaces this module with only the icons the page names.
import nodes from 'lucide-static/icon-nodes.json' with { type: 'json' };

export default nodes;
